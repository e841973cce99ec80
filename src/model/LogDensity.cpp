#include "model/LogDensity.h"

#include <cmath>
#include <limits>

namespace {
const double sqrtTwoPi = 2.5066282746310002;
}

Eigen::MatrixXd clusterLogDensities(const IModel& model, int nbCurves,
                                    std::vector<bool>& zeroVariance) {
  const int K = model.K;
  Eigen::MatrixXd logJoint(nbCurves, K);
  zeroVariance.assign(K > 0 ? K : 0, false);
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
      column -= (model.param.clusterScores[k].col(j).array() - mean).square() / (2.0 * var) +
                logNormaliser;
    }
  }
  return logJoint;
}
