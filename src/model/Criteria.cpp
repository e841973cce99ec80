// Log-likelihood of the mixture (a per-curve log-sum-exp, so neither underflow
// nor overflow of the densities can corrupt it) and AIC, BIC and ICL on the
// larger-is-better scale.

#include <cmath>
#include <limits>
#include <vector>

#include "model/LogDensity.h"
#include "model/Model.h"
#include "model/ProjectionEStep.h"
#include "model/ProjectionScoring.h"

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

void Model::computeIcl() {
  computeBic();
  const Eigen::ArrayXXd z = zik.cast<double>().array();
  Eigen::ArrayXXd a = tik.array() * z - z + 1.0;
  a = a.log() * z;
  icl = a.sum() + bic;
}
