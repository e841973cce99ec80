#ifndef CORVALANE_GRAMMATRIX_H
#define CORVALANE_GRAMMATRIX_H

#include <Eigen/Dense>

#include "model/pca/RankTolerance.h"

// The eigen-decomposition of W's symmetric part, which every factor of W
// (the PCA's, the whitening's) is made from.
struct GramEigen {
  Eigen::VectorXd values;   // p eigenvalues, increasing; rounding may leave some below 0
  Eigen::MatrixXd vectors;  // p x p, matching unit columns
  int rank = 0;             // how many values are above the rank tolerance: the function space's dimension
};

// Throws std::runtime_error when the eigen-solver does not converge.
GramEigen decomposeGram(const Eigen::MatrixXd& basisProd);

#endif
