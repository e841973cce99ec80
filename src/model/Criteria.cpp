// Log-likelihood of the mixture (a per-curve log-sum-exp, so neither underflow
// nor overflow of the densities can corrupt it) and AIC, BIC and ICL on the
// larger-is-better scale.

#include <cmath>
#include <limits>

#include "model/Model.h"

void Model::computeLoglikelihood() {
  if (coefs.rows() == 0) {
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
