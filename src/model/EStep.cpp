// E-step and MAP classification. Posteriors are normalised in log space, so a
// curve far from every cluster keeps finite posteriors instead of 0/0.

#include <cmath>
#include <limits>
#include <vector>

#include "model/LogDensity.h"
#include "model/Model.h"
#include "model/ProjectionEStep.h"

Eigen::VectorXd Model::gaussianDensity(const Eigen::VectorXd& x, double mean, double sd) {
  const double c = 1.0 / (2.5066282746310002 * sd);
  return ((x.array() - mean).square() / (-2.0 * sd * sd)).exp() * c;
}

void Model::eStep() {
  const int n = static_cast<int>(tik.rows());
  // Recomputed from the current parameters: a cluster is empty when it gives
  // no curve a positive density (no weight, or a variance of zero).
  empty = n == 0 && K > 0;
  if (scoring == ScoringRule::projection) {
    for (bool unreachable : projectionEStep(*this))
      if (unreachable) empty = true;
  } else {
    std::vector<bool> zeroVariance;
    Eigen::MatrixXd& logJoint = scratch.logJoint;
    clusterLogDensities(*this, n, logJoint, zeroVariance);
    const double negInf = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < K; ++k)
      if (zeroVariance[k] || (logJoint.col(k).array() == negInf).all()) empty = true;
    normaliseLogRows(logJoint, tik, scratch.logNormaliser);
  }
  // Not colwise().mean(): it reads the first entry of a column even with no curves.
  param.proportions = tik.colwise().sum() / static_cast<double>(tik.rows());
}

void Model::mapClassification() {
  const int n = static_cast<int>(coefs.rows());
  cls.resize(n);
  for (int i = 0; i < n; ++i) {
    int best = 0;
    for (int k = 1; k < K; ++k)
      if (tik(i, k) > tik(i, best)) best = k;
    cls(i) = best + 1;
  }
  if (K >= 1) {
    if (n == 0) empty = true;
    std::vector<bool> seen(K, false);
    for (int i = 0; i < n; ++i) seen[cls(i) - 1] = true;
    for (int k = 0; k < K; ++k)
      if (!seen[k]) {
        empty = true;
        break;
      }
  }
  zik = Eigen::MatrixXi::Zero(n, K);
  for (int i = 0; i < n; ++i)
    if (K >= 1) zik(i, cls(i) - 1) = 1;
  param.proportions = tik.colwise().sum() / static_cast<double>(tik.rows());
}
