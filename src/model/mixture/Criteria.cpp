// Log-likelihood of the mixture (a per-curve log-sum-exp, so neither underflow
// nor overflow of the densities can corrupt it) and AIC, BIC and ICL on the
// larger-is-better scale. n and the sums are over every process holding
// curves (IModel::reducer).

#include <cmath>
#include <limits>

#include "model/mixture/Model.h"
#include "model/kernels/RowBlocks.h"

void Model::computeLoglikelihood() {
  if (scoring->curveCount(*this) == 0) {
    loglikelihood = 0.0;
    return;
  }
  const double total = scoring->logLikelihood(*this);
  loglikelihood = std::isnan(total) ? -std::numeric_limits<double>::infinity() : total;
}

int Model::computeAic() {
  const int nbFree = scoring->parameterCount(*this);
  aic = 2.0 * (loglikelihood - nbFree);
  return nbFree;
}

void Model::computeBic() {
  const int nbFree = scoring->parameterCount(*this);
  bic = 2.0 * loglikelihood - nbFree * std::log(scoring->curveCount(*this));
}

// bic + sum_ik z_ik log(t_ik z_ik - z_ik + 1), term by term: an entry with
// z_ik = 0 adds log(1) * 0 = 0 unless t_ik is not finite (then NaN), so only
// the n entries with z_ik = 1 need a logarithm.
namespace {

double iclTerm(double t, int z) {
  if (z == 0) return std::isfinite(t) ? 0.0 : std::numeric_limits<double>::quiet_NaN();
  return std::log(t * z - z + 1.0) * z;
}

}  // namespace

// With threads, the terms of a column are taken in parallel and summed in
// the same order as on one thread: the same bits.
void Model::computeIcl() {
  computeBic();
  double total = 0.0;
  const Eigen::Index n = zik.rows();
  if (threads <= 1) {
    for (Eigen::Index k = 0; k < zik.cols(); ++k)
      for (Eigen::Index i = 0; i < n; ++i) total += iclTerm(tik(i, k), zik(i, k));
  } else {
    Eigen::VectorXd terms(n);
    for (Eigen::Index k = 0; k < zik.cols(); ++k) {
      rowblocks::forEachBlock(n, rowblocks::blockRows, threads,
                              [&](Eigen::Index, Eigen::Index first, Eigen::Index m, int) {
                                for (Eigen::Index i = first; i < first + m; ++i)
                                  terms(i) = iclTerm(tik(i, k), zik(i, k));
                              });
      for (Eigen::Index i = 0; i < n; ++i) total += terms(i);
    }
  }
  icl = summedOverProcesses(*reducer, total) + bic;
}
