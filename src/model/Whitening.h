#ifndef CORVALANE_WHITENING_H
#define CORVALANE_WHITENING_H

#include <Eigen/Dense>
#include <memory>

// The curves in coordinates where the L2 inner product is the Euclidean one:
// W = factor factor', z_i = factor' x_i, so <x_i, x_j> = z_i' z_j. A redundant
// basis (W semi-definite) gives fewer coordinates than basis functions: rank
// is the dimension of the function space the curves live in.
//
// Optionally the clusters live in a leading subspace common to all of them:
// the span U of the first principal components of all curves. Outside it the
// curves follow one Gaussian shared by every cluster, N(centre, outsideVar I),
// which weighs in the likelihood but not in the posteriors.
struct WhitenedData {
  Eigen::MatrixXd factor;      // p x rank, W = factor factor'
  Eigen::MatrixXd dualFactor;  // p x rank, W dualFactor = factor on the range of W
  Eigen::MatrixXd z;           // n x rank whitened coefficients
  int rank = 0;
  double meanVariance = 0.0;   // total variance of the curves over rank: their scale

  int subspaceDim = 0;         // q < rank with a common subspace, else rank
  Eigen::MatrixXd subspace;    // rank x q orthonormal U
  Eigen::VectorXd centre;      // rank, the mean of all curves
  Eigen::MatrixXd projected;   // n x q coordinates U' (z_i - centre)
  Eigen::VectorXd outside;     // n squared distances |z_i - centre|^2 - |U' (z_i - centre)|^2
  double outsideVar = 0.0;     // their variance per dimension

  bool hasSubspace() const { return subspaceDim < rank; }
  // The coordinates the clusters are fitted in.
  const Eigen::MatrixXd& clusterCoordinates() const { return hasSubspace() ? projected : z; }
};

// Shared read-only by every copy of a model: the data never change in a fit.
// subspaceVariance in (0, 1): the common subspace holds at least this share
// of the total variance (and leaves at least one dimension outside); 1 (or
// data that leave no variance outside): no common subspace.
std::shared_ptr<const WhitenedData> whitenCurves(const Eigen::MatrixXd& coefs,
                                                 const Eigen::MatrixXd& basisProd,
                                                 double subspaceVariance = 1.0);

#endif
