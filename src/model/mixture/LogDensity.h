#ifndef CORVALANE_LOGDENSITY_H
#define CORVALANE_LOGDENSITY_H

#include <Eigen/Dense>
#include <vector>

#include "model/mixture/IModel.h"

// sqrt(2 pi), the constant of the normal density.
constexpr double sqrtTwoPi = 2.5066282746310002;

// Eigenvector scoring: log(proportion_k) + sum over the kept components of the
// log normal density of the curve's score, the log of the joint density of
// curve i and cluster k.
// A cluster with a kept component of variance exactly 0 gets a column of
// -infinity and is flagged in zeroVariance.
void clusterLogDensities(const IModel& model, int nbCurves, Eigen::MatrixXd& logJoint,
                         std::vector<bool>& zeroVariance);

#endif
