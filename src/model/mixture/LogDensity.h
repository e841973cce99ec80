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

// Per row i of logJoint: logNormaliser(i) = log sum_k exp(logJoint(i, k)) and
// posterior(i, .) = exp(logJoint(i, .) - logNormaliser(i)). A row with a NaN
// gets NaN in both; a row of -infinity gets -infinity and a NaN posterior (no
// cluster has a positive density there); a row with +infinity gets +infinity
// and all its posterior mass on its first infinite entry.
void normaliseLogRows(const Eigen::MatrixXd& logJoint, Eigen::MatrixXd& posterior,
                      Eigen::VectorXd& logNormaliser);

// The same into outputs already of logJoint's size, such as blocks of rows
// of larger matrices.
void normaliseLogRowsInto(const Eigen::Ref<const Eigen::MatrixXd>& logJoint,
                          Eigen::Ref<Eigen::MatrixXd> posterior,
                          Eigen::Ref<Eigen::VectorXd> logNormaliser);

// The rows of logNormaliser that are not finite, from logJoint by the rules
// of normaliseLogRows: what a normalisation of whole vectors leaves to redo.
void fixNonFiniteRows(const Eigen::Ref<const Eigen::MatrixXd>& logJoint, Eigen::Ref<Eigen::MatrixXd> posterior,
                      Eigen::Ref<Eigen::VectorXd> logNormaliser);

#endif
