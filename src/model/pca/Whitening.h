#ifndef CORVALANE_WHITENING_H
#define CORVALANE_WHITENING_H

#include <Eigen/Dense>
#include <memory>

// The curves in coordinates where the L2 inner product is the Euclidean one:
// W = factor factor', z_i = factor' x_i, so <x_i, x_j> = z_i' z_j. A redundant
// basis (W semi-definite) gives fewer coordinates than basis functions: rank
// is the dimension of the function space the curves live in. The coordinates
// are kept about the mean of all curves, centre: a cluster's mean is then as
// far from 0 as it is from the bulk of the curves, which keeps the products
// with it accurate.
//
// Optionally the clusters live in a leading subspace common to all of them:
// the span U of the first q principal components of all curves. Outside it
// the curves follow one Gaussian shared by every cluster, centred at the
// mean of all curves, with the variance of each principal component beyond
// q along it: the covariance of all curves there, as a Gaussian fitted to
// them has. It weighs in the likelihood but not in the posteriors. Only when
// some component outside has no variance (fewer curves than dimensions) is
// the outside isotropic, one variance for all its dimensions.
struct WhitenedData {
  Eigen::MatrixXd factor;      // p x rank, W = factor factor'
  Eigen::MatrixXd dualFactor;  // p x rank, W dualFactor = factor on the range of W
  int rank = 0;
  double meanVariance = 0.0;   // total variance of the curves over rank: their scale
  Eigen::VectorXd centre;      // rank, the mean of all curves, factor' mean(x_i)

  int subspaceDim = 0;         // q < rank with a common subspace, else rank
  Eigen::MatrixXd subspace;    // rank x q orthonormal U (empty without a common subspace)
  // n x subspaceDim, the coordinates the clusters are fitted in: z_i - centre,
  // or U' (z_i - centre) with a common subspace.
  Eigen::MatrixXd coordinates;
  // n squared Mahalanobis distances outside the subspace: sum_j s_ij^2 / v_j
  // over its outside directions j, with s_ij the score of curve i on
  // direction j and v_j its variance.
  Eigen::VectorXd outside;
  // rank - q variances, one per principal direction outside (the columns of
  // outsideDirections, rank x (rank - q)); or one for all outside dimensions
  // with outsideDirections empty.
  Eigen::VectorXd outsideVariances;
  Eigen::MatrixXd outsideDirections;
  double outsideLogDet = 0.0;  // sum of log v_j over the rank - q outside dimensions

  bool hasSubspace() const { return subspaceDim < rank; }
  // A point of the clusters' coordinates as basis coefficients.
  Eigen::VectorXd toBasis(const Eigen::VectorXd& point) const;
};

// Shared read-only by every copy of a model: the data never change in a fit.
// subspaceVariance in (0, 1): the common subspace holds at least this share
// of the total variance (and leaves at least one dimension outside); 1 (or
// data that leave no variance outside): no common subspace. The result does
// not depend on threads.
std::shared_ptr<const WhitenedData> whitenCurves(const Eigen::Ref<const Eigen::MatrixXd>& coefs,
                                                 const Eigen::MatrixXd& basisProd,
                                                 double subspaceVariance = 1.0, int threads = 1);

#endif
