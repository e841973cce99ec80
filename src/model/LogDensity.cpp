/*
 * Computes, in log space, how strongly each curve belongs to each cluster. One function builds a
 * table with a row per curve and a column per cluster from the proportions and score moments; the
 * others turn such a table into posteriors and one log normaliser per row. Staying in logs until
 * the row maximum is subtracted keeps very small densities from underflowing to zero.
 */
#include "model/LogDensity.h"

#include <cmath>
#include <limits>

namespace {
const double sqrtTwoPi = 2.5066282746310002;
}

void clusterLogDensities(const IModel& model, int nbCurves, Eigen::MatrixXd& logJoint,
                         std::vector<bool>& zeroVariance) {
  const int K = model.K;
  logJoint.resize(nbCurves, K);
  zeroVariance.assign(K > 0 ? K : 0, false);
  for (int k = 0; k < K; ++k) {
    auto column = logJoint.col(k).array();
    column.setConstant(std::log(model.param.proportions(0, k)));
    const int d = model.param.dimensions(k);
    for (int j = 0; j < d; ++j) {
      const double var = model.param.scoresVar(k, j);
      // Dividing by a zero variance would give infinity times zero, a NaN, for curves lying on the
      // mean. The break keeps later components from altering the column.
      if (var == 0.0) {
        column.setConstant(-std::numeric_limits<double>::infinity());
        zeroVariance[k] = true;
        break;
      }
      const double mean = model.param.scoresMean(k, j);
      const double logNormaliser = std::log(sqrtTwoPi * std::sqrt(var));
      const double halfPrecision = 0.5 / var;
      column -= (model.param.clusterScores[k].col(j).array() - mean).square() * halfPrecision +
                logNormaliser;
    }
  }
}

void normaliseLogRows(const Eigen::MatrixXd& logJoint, Eigen::MatrixXd& posterior,
                      Eigen::VectorXd& logNormaliser) {
  posterior.resize(logJoint.rows(), logJoint.cols());
  logNormaliser.resize(logJoint.rows());
  normaliseLogRowsInto(logJoint, posterior, logNormaliser);
}

// The outputs must already have their final size, since a Ref to a matrix block cannot be resized.
// posterior must not share storage with logJoint, which is read again after posterior is written.
void normaliseLogRowsInto(const Eigen::Ref<const Eigen::MatrixXd>& logJoint,
                          Eigen::Ref<Eigen::MatrixXd> posterior,
                          Eigen::Ref<Eigen::VectorXd> logNormaliser) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Eigen::Index n = logJoint.rows(), K = logJoint.cols();

  // Vectorised over curves; rows that are not finite are redone one by one.
  Eigen::VectorXd rowMax = Eigen::VectorXd::Constant(n, -inf);
  for (Eigen::Index k = 0; k < K; ++k) rowMax = rowMax.cwiseMax(logJoint.col(k));
  // Row (-1000, -1000 + log 3) becomes (1/3, 1) with sum 4/3, hence posteriors (0.25, 0.75) and
  // log normaliser -1000 + log 4.
  posterior = (logJoint.colwise() - rowMax).array().exp();
  const Eigen::ArrayXd rowSum = posterior.rowwise().sum().array();
  posterior.array().colwise() *= rowSum.inverse();
  logNormaliser = rowMax.array() + rowSum.log();
  for (Eigen::Index i = 0; i < n; ++i) {
    // A row of only -infinity arrives here too: subtracting its maximum gives NaN. A single
    // -infinity beside finite values does not, as it just becomes posterior 0.
    if (std::isfinite(logNormaliser(i))) continue;
    bool hasNan = false;
    Eigen::Index infiniteAt = -1;
    for (Eigen::Index k = 0; k < K; ++k) {
      const double value = logJoint(i, k);
      if (std::isnan(value)) hasNan = true;
      else if (value == inf && infiniteAt < 0) infiniteAt = k;
    }
    // The first +infinity takes the whole row, even beside a NaN, which then shows only in the
    // normaliser.
    if (infiniteAt >= 0) {
      posterior.row(i).setZero();
      posterior(i, infiniteAt) = 1.0;
      logNormaliser(i) = hasNan ? nan : inf;
    } else if (hasNan) {
      posterior.row(i).setConstant(nan);
      logNormaliser(i) = nan;
    } else {
      posterior.row(i).setConstant(nan);
      logNormaliser(i) = -inf;
    }
  }
}
