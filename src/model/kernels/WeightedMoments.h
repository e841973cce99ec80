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
  // Weights below this fraction of the largest weight of their column in
  // their block of rows (rowblocks::blockRows) are left out: at 1e-13 not one
  // of them can change a sum of that column in double precision unless there
  // are very many, so a row costs only the columns where it has a real weight
  // (posteriors of well-separated clusters). The block's largest weight, not
  // the column's: a pass can then add a block's rows as soon as it has their
  // weights, and it leaves out no more than the column's would. 0: every
  // positive weight counts.
  double negligibleRatio = 1e-13;
  VectorKernel kernel = fastestVectorKernel();
};

// The per-thread buffers of a MomentAccumulator.
struct MomentWorkspace {
  Eigen::MatrixXd centred;          // blockRows x r: sqrt(w_i) (z_i - block mean)
  Eigen::VectorXd root;             // blockRows: sqrt(w_i)
  Eigen::VectorXd weights;          // blockRows: the block's weights, 0 where left out
  Eigen::VectorXd gathered;         // blockRows: those of the rows that count
  std::vector<Eigen::Index> kept;   // the rows that count, with room for a vector more
  Eigen::VectorXd sums;             // r: sum_i w_i z_i
  Eigen::VectorXd mean;             // r
  Eigen::VectorXd delta;            // r

  explicit MomentWorkspace(Eigen::Index r);
};

// The moments of a pass over the rows in blocks of rowblocks::blockRows, in
// runs of 8 blocks (rowblocks::forEachBlockInRuns): each run accumulates its
// blocks in their order, and total() merges the runs in theirs, so the
// numbers depend on neither the threads nor the pass that feeds the blocks.
// columnWeightedMoments is the pass that does nothing else; the E-step adds
// each block as soon as it has its posteriors, while its rows are in cache.
class MomentAccumulator {
 public:
  MomentAccumulator(Eigen::Index nbRows, Eigen::Index r, Eigen::Index K, int threads,
                    const MomentOptions& options = MomentOptions());

  // The m rows from row `first` (a multiple of rowblocks::blockRows): z
  // points at that row (column j at z + j * ldz), weights too (column k at
  // weights + k * ldw). The blocks of a run come from one thread, in order.
  void addBlock(const double* z, Eigen::Index ldz, const double* weights, Eigen::Index ldw,
                Eigen::Index first, Eigen::Index m, int thread);

  std::vector<WeightedMoments> total() const;

 private:
  Eigen::Index r_, K_;
  MomentOptions options_;
  std::vector<std::vector<WeightedMoments>> partial_;  // per run, per column of weights
  std::vector<MomentWorkspace> workspaces_;            // per thread
};

// Per column k of weights (n x K, entries >= 0 or NaN): the moments of the
// rows of coordinates (n x r) with weights weights(., k), a weight left out
// as zero. The result does not depend on threads.
std::vector<WeightedMoments> columnWeightedMoments(const Eigen::MatrixXd& coordinates,
                                                   const Eigen::MatrixXd& weights, int threads,
                                                   const MomentOptions& options = MomentOptions());

#endif
