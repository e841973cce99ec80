/*
 * Builds each cluster's column of log joint densities from its log proportion, subtracting one
 * normal term per kept component; a cluster of dimension 0 keeps the log proportion alone. Sums of
 * logs avoid the underflow that a product of many small densities would meet.
 */
#include "model/mixture/LogDensity.h"

#include <cmath>
#include <limits>

#include "model/mixture/ClusterCounts.h"

void clusterLogDensities(const IModel& model, int nbCurves, Eigen::MatrixXd& logJoint,
                         std::vector<bool>& zeroVariance) {
  const int K = model.K;
  logJoint.resize(nbCurves, K);
  zeroVariance.assign(clusterCount(K), false);
  for (int k = 0; k < K; ++k) {
    auto column = logJoint.col(k).array();
    column.setConstant(std::log(model.param.proportions(0, k)));
    const int d = model.param.dimensions(k);
    for (int j = 0; j < d; ++j) {
      const double var = model.param.scoresVar(k, j);
      if (var == 0.0) {
        column.setConstant(-std::numeric_limits<double>::infinity());
        zeroVariance[k] = true;
        break;
      }
      const double mean = model.param.scoresMean(k, j);
      const double logNormaliser = std::log(sqrtTwoPi * std::sqrt(var));
      const double halfPrecision = 0.5 / var;
      // With proportion 0.5, one component, variance 1 and a score at the mean, the entry is
      // -0.693 - 0.919 = -1.612.
      column -= (model.param.clusterScores[k].col(j).array() - mean).square() * halfPrecision +
                logNormaliser;
    }
  }
}
