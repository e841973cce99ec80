#ifndef CORVALANE_LOGNORMALISATION_H
#define CORVALANE_LOGNORMALISATION_H

#include <Eigen/Dense>

// Posteriors from log joint densities, normalised row by row in log space, so
// that a curve far from every cluster keeps finite posteriors instead of 0/0.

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
