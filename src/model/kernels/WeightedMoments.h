#ifndef CORVALANE_WEIGHTEDMOMENTS_H
#define CORVALANE_WEIGHTEDMOMENTS_H

// Weighted means and scatter matrices of the rows of a matrix, one per column
// of weights, in one pass over the rows. Each block of rows is centred on its
// own weighted mean and the blocks are merged pairwise-exactly (Chan, Golub
// and LeVeque), so no E[zz'] - mu mu' cancellation enters the scatter.

#include <Eigen/Dense>
#include <vector>

#include "model/kernels/VectorKernel.h"

struct WeightedMoments {
  double weight = 0.0;      // sum of the weights
  Eigen::VectorXd mean;     // r, the weighted mean (0 while weight is 0)
  Eigen::MatrixXd scatter;  // r x r, sum_i w_i (z_i - mean)(z_i - mean)'; lower triangle only

  WeightedMoments() = default;
  explicit WeightedMoments(Eigen::Index r)
      : mean(Eigen::VectorXd::Zero(r)), scatter(Eigen::MatrixXd::Zero(r, r)) {}

  // The moments of the union of the rows of this and of other.
  void merge(const WeightedMoments& other);
};

struct MomentOptions {
  // Weights below this fraction of their column's largest weight are left
  // out: at 1e-13 not one of them can change a sum of that column in double
  // precision unless there are very many, so a row costs only the columns
  // where it has a real weight (posteriors of well-separated clusters). 0:
  // every positive weight counts.
  double negligibleRatio = 1e-13;
  // The largest weight of each column, where the caller knows them (NaN
  // ignored, 0 for a column without a positive weight); null: found here.
  const Eigen::VectorXd* largestWeights = nullptr;
  VectorKernel kernel = fastestVectorKernel();
};

// Per column k of weights (n x K, entries >= 0 or NaN): the moments of the
// rows of coordinates (n x r) with weights weights(., k), a weight left out
// as zero. The result does not depend on threads.
std::vector<WeightedMoments> columnWeightedMoments(const Eigen::MatrixXd& coordinates,
                                                   const Eigen::MatrixXd& weights, int threads,
                                                   const MomentOptions& options = MomentOptions());

#endif
