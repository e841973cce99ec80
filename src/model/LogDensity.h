#ifndef CORVALANE_LOGDENSITY_H
#define CORVALANE_LOGDENSITY_H

#include <Eigen/Dense>
#include <vector>

#include "model/IModel.h"

// log(proportion_k) + sum over the kept components of the log normal density
// of the curve's score: the log of the joint density of curve i and cluster k.
// A cluster with a kept component of variance exactly 0 gets a column of
// -infinity and is flagged in zeroVariance.
Eigen::MatrixXd clusterLogDensities(const IModel& model, int nbCurves,
                                    std::vector<bool>& zeroVariance);

#endif
