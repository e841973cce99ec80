// Log-likelihood of the mixture (a per-curve log-sum-exp, so neither underflow
// nor overflow of the densities can corrupt it) and AIC, BIC and ICL on the
// larger-is-better scale.

#include <cmath>
#include <limits>
#include <vector>

#include "model/LogDensity.h"
#include "model/Model.h"
#include "model/projection/ProjectionEStep.h"
#include "model/projection/ProjectionScoring.h"

void Model::computeLoglikelihood() {
  const int n = static_cast<int>(coefs.rows());
  const double negInf = -std::numeric_limits<double>::infinity();
  if (n == 0) {
    loglikelihood = 0.0;
    return;
  }
  double total = negInf;
  if (scoring == ScoringRule::projection) {
    total = projectionLogLikelihood(*this);
    // The projection scoring is a density of the curves, so fitting them at a
    // scale 2^-e (see scaleExponent) divides it by 2^(e p') per curve.
    if (scaleExponent != 0 && whitened)
      total -= static_cast<double>(n) * whitened->rank * scaleExponent * std::log(2.0);
  } else {
    std::vector<bool> zeroVariance;
    Eigen::MatrixXd& logJoint = scratch.logJoint;
    clusterLogDensities(*this, n, logJoint, zeroVariance);
    for (int k = 0; k < K; ++k)
      if (zeroVariance[k]) {
        loglikelihood = negInf;  // a degenerate normal has no finite density
        return;
      }
    normaliseLogRows(logJoint, scratch.posterior, scratch.logNormaliser);
    if (K > 0) total = scratch.logNormaliser.sum();
  }
  loglikelihood = std::isnan(total) ? negInf : total;
}

namespace {
int parameterCount(const IModel& model) {
  if (model.scoring == ScoringRule::projection) return projectionParameterCount(model);
  return model.param.dimensions.sum() + model.K - 1;
}
}  // namespace

int Model::computeAic() {
  const int nbFree = parameterCount(*this);
  aic = 2.0 * (loglikelihood - nbFree);
  return nbFree;
}

void Model::computeBic() {
  const int nbFree = parameterCount(*this);
  bic = 2.0 * loglikelihood - nbFree * std::log(static_cast<double>(coefs.rows()));
}

// bic + sum_ik z_ik log(t_ik z_ik - z_ik + 1), term by term: an entry with
// z_ik = 0 adds log(1) * 0 = 0 unless t_ik is not finite (then NaN), so only
// the n entries with z_ik = 1 need a logarithm.
void Model::computeIcl() {
  computeBic();
  double total = 0.0;
  for (Eigen::Index k = 0; k < zik.cols(); ++k)
    for (Eigen::Index i = 0; i < zik.rows(); ++i) {
      const double t = tik(i, k);
      if (zik(i, k) == 0)
        total += std::isfinite(t) ? 0.0 : std::numeric_limits<double>::quiet_NaN();
      else
        total += std::log(t * zik(i, k) - zik(i, k) + 1.0) * zik(i, k);
    }
  icl = total + bic;
}
