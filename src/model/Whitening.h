#ifndef CORVALANE_WHITENING_H
#define CORVALANE_WHITENING_H

#include <Eigen/Dense>
#include <memory>

// The curves in coordinates where the L2 inner product is the Euclidean one:
// W = factor factor', z_i = factor' x_i, so <x_i, x_j> = z_i' z_j. A redundant
// basis (W semi-definite) gives fewer coordinates than basis functions: rank
// is the dimension of the function space the curves live in.
struct WhitenedData {
  Eigen::MatrixXd factor;      // p x rank, W = factor factor'
  Eigen::MatrixXd dualFactor;  // p x rank, W dualFactor = factor on the range of W
  Eigen::MatrixXd z;           // n x rank whitened coefficients
  int rank = 0;
  double meanVariance = 0.0;   // total variance of the curves over rank: their scale
};

// Shared read-only by every copy of a model: the data never change in a fit.
std::shared_ptr<const WhitenedData> whitenCurves(const Eigen::MatrixXd& coefs,
                                                 const Eigen::MatrixXd& basisProd);

#endif
