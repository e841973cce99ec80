#ifndef CORVALANE_WHITENING_H
#define CORVALANE_WHITENING_H

#include <Eigen/Dense>
#include <memory>

#include "model/reduce/Reducer.h"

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
  double nbCurves = 0.0;       // of the fit, over every process holding some; 0 for new curves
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

  // New curves scored under a fit only (empty in a fit): row i's coordinates
  // are stored times rowScale(i) = 2^-f_i and its outside distance times
  // rowScale(i)^2, rowUnscale(i) = 2^f_i, so that a curve far beyond the
  // clusters' scale is scored without overflow (f_i = 0 for the others).
  Eigen::VectorXd rowScale;
  Eigen::VectorXd rowUnscale;

  bool hasSubspace() const { return subspaceDim < rank; }
  bool hasRowScales() const { return rowScale.size() > 0; }
  // A point of the clusters' coordinates as basis coefficients.
  Eigen::VectorXd toBasis(const Eigen::VectorXd& point) const;
};

// Shared read-only by every copy of a model: the data never change in a fit.
// subspaceVariance in (0, 1): the common subspace holds at least this share
// of the total variance (and leaves at least one dimension outside); 1 (or
// data that leave no variance outside): no common subspace. The result does
// not depend on threads. coefs are this process's curves: the mean, the
// covariance and the sums of squares are those of every process's, through
// reducer (model/reduce/Reducer.h); the coordinates are of coefs' rows.
std::shared_ptr<const WhitenedData> whitenCurves(const Eigen::Ref<const Eigen::MatrixXd>& coefs,
                                                 const Eigen::MatrixXd& basisProd,
                                                 double subspaceVariance = 1.0, int threads = 1,
                                                 Reducer& reducer = *singleProcess());

// The coordinates of a fit that new curves are scored in, without curves:
// the factor of basisProd, the fit's centre (basis coefficients) and, when
// `subspace` (p x q basis coefficients of orthonormal functions) is not
// empty, its common subspace with the variances outside it: one per column
// of outsideHarmonics (p x (p' - q), the principal functions there), or one
// for every dimension outside when outsideHarmonics is empty.
WhitenedData newCurvesFrame(const Eigen::MatrixXd& basisProd, const Eigen::VectorXd& centre,
                            const Eigen::MatrixXd& subspace, const Eigen::VectorXd& outsideVariances,
                            const Eigen::MatrixXd& outsideHarmonics);

// frame's coordinates (and outside distances) := those of the curves, taken
// at the fit's scale, times 2^-scaleExponent; a curve whose largest
// coefficient there exceeds 2^maxSafeLog2 is stored at its own scale (see
// rowScale). The frame's storage is reused from one batch of curves to the
// next. Throws std::invalid_argument for missing or infinite coefficients.
void whitenNewCurves(const Eigen::Ref<const Eigen::MatrixXd>& coefs, int scaleExponent, int threads,
                     WhitenedData& frame);

#endif
