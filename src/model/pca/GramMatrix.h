#ifndef CORVALANE_GRAMMATRIX_H
#define CORVALANE_GRAMMATRIX_H

#include <Eigen/Dense>

// Eigenvalues of the Gram matrix W below this fraction of the largest are the
// null space of a redundant basis (or rounding), not directions of the
// function space.
constexpr double gramRankTolerance = 1e-12;

// The eigen-decomposition of W's symmetric part, which every factor of W
// (the PCA's, the whitening's) is made from.
struct GramEigen {
  Eigen::VectorXd values;   // p eigenvalues, increasing; rounding may leave some below 0
  Eigen::MatrixXd vectors;  // p x p, matching unit columns
  int rank = 0;             // how many values exceed gramRankTolerance times the largest
};

// Throws std::runtime_error when the eigen-solver does not converge.
GramEigen decomposeGram(const Eigen::MatrixXd& basisProd);

#endif
