// Log-likelihood of the mixture (a per-curve log-sum-exp, so neither underflow
// nor overflow of the densities can corrupt it) and AIC, BIC and ICL on the
// larger-is-better scale.

#include <cmath>
#include <limits>
#include <vector>

#include "model/LogDensity.h"
#include "model/Model.h"

void Model::computeLoglikelihood() {
  const int n = static_cast<int>(coefs.rows());
  const double negInf = -std::numeric_limits<double>::infinity();
  if (n == 0) {
    loglikelihood = 0.0;
    return;
  }
  std::vector<bool> zeroVariance;
  const Eigen::MatrixXd logJoint = clusterLogDensities(*this, n, zeroVariance);
  for (int k = 0; k < K; ++k)
    if (zeroVariance[k]) {
      loglikelihood = negInf;  // a degenerate normal has no finite density
      return;
    }

  double total = 0.0;
  for (int i = 0; i < n; ++i) {
    double largest = negInf;
    for (int k = 0; k < K; ++k)
      if (logJoint(i, k) > largest || std::isnan(logJoint(i, k))) largest = logJoint(i, k);
    if (!std::isfinite(largest)) {
      total += (K == 0) ? negInf : largest;  // NaN, or no cluster with a positive density
      continue;
    }
    double sum = 0.0;
    for (int k = 0; k < K; ++k) sum += std::exp(logJoint(i, k) - largest);
    total += largest + std::log(sum);
  }
  loglikelihood = std::isnan(total) ? negInf : total;
}

int Model::computeAic() {
  const int nbFree = param.dimensions.sum() + K - 1;
  aic = 2.0 * (loglikelihood - nbFree);
  return nbFree;
}

void Model::computeBic() {
  const int nbFree = param.dimensions.sum() + K - 1;
  bic = 2.0 * loglikelihood - nbFree * std::log(static_cast<double>(coefs.rows()));
}

void Model::computeIcl() {
  computeBic();
  const Eigen::ArrayXXd z = zik.cast<double>().array();
  Eigen::ArrayXXd a = tik.array() * z - z + 1.0;
  a = a.log() * z;
  icl = a.sum() + bic;
}
