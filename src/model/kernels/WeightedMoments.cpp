#include "model/kernels/WeightedMoments.h"

#include <cmath>
#include <vector>

#include "model/kernels/BlockCrossProduct.h"
#include "model/kernels/MomentLoops.h"
#include "model/kernels/PortableOps.h"
#include "model/kernels/RowBlocks.h"

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

// One task of the pass: this many consecutive blocks, merged in order. Tasks
// are fewer than blocks, so that their partial results take little memory.
constexpr Index blocksPerTask = 8;

// The weights of the m rows that count (not below threshold, not 0, or NaN)
// into weights, the others as 0, and those rows into kept; their count.
Index keepWeights(const double* t, Index m, double threshold, double* weights, Index* kept) {
  Index count = 0;
  for (Index i = 0; i < m; ++i) {
    const double v = t[i];
    const bool keep = !(v < threshold) && v != 0.0;
    weights[i] = keep ? v : 0.0;
    kept[count] = i;  // without a branch: which rows count is unpredictable
    count += keep ? 1 : 0;
  }
  return count;
}

// The loops of one instruction set.
struct MomentKernels {
  Index (*keep)(const double* t, Index m, double threshold, double* weights, Index* kept);
  double (*weightSum)(const double* w, Index m);
  void (*columnSums)(const double* z, Index ldz, Index m, Index r, const double* w, double* sums);
  void (*centre)(const double* z, Index ldz, Index m, Index r, const double* mean, const double* w,
                 double* root, double* out, Index ldo);
  CrossProductKernel cross;
};

MomentKernels momentKernels(VectorKernel kernel) {
#if CORVALANE_WIDE_KERNELS
  switch (runnableKernel(kernel)) {
    case VectorKernel::avx512:
      return {momentloops::keepWeightsAvx512, momentloops::weightSumAvx512,
              momentloops::weightedColumnSumsAvx512, momentloops::centreRowsAvx512, CrossProductKernel::avx512};
    case VectorKernel::avx2:
      return {momentloops::keepWeightsAvx2, momentloops::weightSumAvx2, momentloops::weightedColumnSumsAvx2,
              momentloops::centreRowsAvx2, CrossProductKernel::avx2};
    default:
      break;
  }
#else
  static_cast<void>(kernel);
#endif
  return {keepWeights, momentloops::weightSum<PortableOps>, momentloops::weightedColumnSums<PortableOps>,
          momentloops::centreRows<PortableOps>, CrossProductKernel::portable};
}

struct Workspace {
  MatrixXd centred;          // blockRows x r: sqrt(w_i) (z_i - block mean)
  VectorXd root;             // blockRows: sqrt(w_i)
  VectorXd weights;          // blockRows: the block's weights, 0 where left out
  VectorXd gathered;         // blockRows: those of the rows that count
  std::vector<Index> kept;   // the rows that count, with room for a vector more
  VectorXd sums;             // r: sum_i w_i z_i
  VectorXd mean;             // r
  VectorXd delta;            // r
};

// The rows that count and their weights, gathered into ws.centred and
// ws.gathered: when many rows are left out (most rows belong to other
// clusters, or hard posteriors), gathering them costs a few times less than
// their share of the cross product.
void gatherKeptRows(const double* z, Index ldz, Index count, Index r, Workspace& ws) {
  for (Index q = 0; q < count; ++q) ws.gathered(q) = ws.weights(ws.kept[q]);
  const Index ldo = ws.centred.rows();
  for (Index j = 0; j < r; ++j) {
    const double* column = z + j * ldz;
    double* out = ws.centred.data() + j * ldo;
    for (Index q = 0; q < count; ++q) out[q] = column[ws.kept[q]];
  }
}

// The block's rows sqrt(w_i) (z_i - mean) into ws.centred (the rows that
// count, gathered, or all of them, those left out with weight 0), zero rows
// after them up to a whole number of vectors, so that the cross product has
// no rows left over; the weight and the number of rows. ws.mean is set.
Index centreBlock(const double* z, Index ldz, Index m, Index r, Index count, const MomentKernels& kernels,
                  Workspace& ws, double& w) {
  const double* rows = z;
  Index ldr = ldz, nbRows = m;
  const double* weights = ws.weights.data();
  if (4 * count <= 3 * m) {
    gatherKeptRows(z, ldz, count, r, ws);
    rows = ws.centred.data();
    ldr = ws.centred.rows();
    nbRows = count;
    weights = ws.gathered.data();
  }
  w = kernels.weightSum(weights, nbRows);
  if (w == 0.0) return 0;  // weights are >= 0: no row counts
  kernels.columnSums(rows, ldr, nbRows, r, weights, ws.sums.data());
  ws.mean = ws.sums / w;
  kernels.centre(rows, ldr, nbRows, r, ws.mean.data(), weights, ws.root.data(), ws.centred.data(), ws.centred.rows());
  const Index padded = std::min<Index>((nbRows + 7) / 8 * 8, ws.centred.rows());
  if (padded > nbRows) ws.centred.block(nbRows, 0, padded - nbRows, r).setZero();
  return padded;
}

// acc += (the moments of the m rows of z with weights t): the block's
// scatter about its own mean is added in place, then the term of the two
// means' difference.
void addRows(const double* z, Index ldz, Index m, Index r, const double* t, double threshold,
             const MomentKernels& kernels, WeightedMoments& acc, Workspace& ws) {
  const Index count = kernels.keep(t, m, threshold, ws.weights.data(), ws.kept.data());
  if (count == 0) return;
  double w = 0.0;
  const Index rows = centreBlock(z, ldz, m, r, count, kernels, ws, w);
  if (rows == 0) return;
  addLowerCrossProduct(ws.centred.data(), rows, r, ws.centred.rows(), acc.scatter.data(), r, kernels.cross);
  const double total = acc.weight + w;
  ws.delta = ws.mean - acc.mean;
  const double factor = (acc.weight / total) * w;  // acc.weight * w may underflow
  for (Index b = 0; b < r; ++b)
    for (Index a = b; a < r; ++a) acc.scatter(a, b) += factor * ws.delta(a) * ws.delta(b);
  acc.mean += ws.delta * (w / total);
  acc.weight = total;
}

// ratio times the largest weight of each column, NaN ignored: exact, so the
// same for any thread count.
VectorXd negligibleWeights(const MatrixXd& weights, double ratio, const VectorXd* known, int threads) {
  const Index n = weights.rows(), K = weights.cols();
  if (!(ratio > 0.0)) return VectorXd::Zero(K);
  if (known != nullptr && known->size() == K) return ratio * *known;
  const Index rows = 16 * rowblocks::blockRows;
  MatrixXd largest = MatrixXd::Zero(K, rowblocks::blockCount(n, rows));
  rowblocks::forEachBlock(n, rows, threads, [&](Index b, Index first, Index m, int) {
    for (Index k = 0; k < K; ++k) {
      const double* t = weights.data() + k * n + first;
      double top = 0.0;
      for (Index i = 0; i < m; ++i) top = t[i] > top ? t[i] : top;
      largest(k, b) = top;
    }
  });
  return ratio * (K > 0 && largest.cols() > 0 ? VectorXd(largest.rowwise().maxCoeff()) : VectorXd::Zero(K));
}

}  // namespace

void WeightedMoments::merge(const WeightedMoments& other) {
  if (other.weight == 0.0) return;
  const double total = weight + other.weight;
  const VectorXd delta = other.mean - mean;
  scatter.triangularView<Eigen::Lower>() += other.scatter;
  scatter.selfadjointView<Eigen::Lower>().rankUpdate(delta, (weight / total) * other.weight);  // as in addRows
  mean += delta * (other.weight / total);
  weight = total;
}

std::vector<WeightedMoments> columnWeightedMoments(const MatrixXd& coordinates, const MatrixXd& weights,
                                                   int threads, const MomentOptions& options) {
  const Index n = coordinates.rows(), r = coordinates.cols(), K = weights.cols();
  const Index taskRows = blocksPerTask * rowblocks::blockRows;
  const Index nbTasks = rowblocks::blockCount(n, taskRows);
  const VectorXd thresholds = negligibleWeights(weights, options.negligibleRatio, options.largestWeights, threads);
  const MomentKernels kernels = momentKernels(options.kernel);
  std::vector<std::vector<WeightedMoments>> partial(nbTasks,
                                                    std::vector<WeightedMoments>(K, WeightedMoments(r)));
  std::vector<Workspace> workspaces(std::max(1, threads));
  for (Workspace& ws : workspaces) {
    ws.centred.resize(rowblocks::blockRows, r);
    ws.root.resize(rowblocks::blockRows);
    ws.weights.resize(rowblocks::blockRows);
    ws.gathered.resize(rowblocks::blockRows);
    ws.kept.resize(rowblocks::blockRows + 8);
    ws.sums.resize(r);
    ws.mean.resize(r);
    ws.delta.resize(r);
  }
  rowblocks::forEachBlock(n, taskRows, threads, [&](Index task, Index first, Index rows, int thread) {
    Workspace& ws = workspaces[thread];
    for (Index start = first; start < first + rows; start += rowblocks::blockRows) {
      const Index m = std::min(rowblocks::blockRows, first + rows - start);
      const Index next = std::min(rowblocks::blockRows, first + rows - start - m);
      rowblocks::prefetchRows(coordinates.data(), n, r, start + m, next);
      rowblocks::prefetchRows(weights.data(), n, K, start + m, next);
      for (Index k = 0; k < K; ++k)
        addRows(coordinates.data() + start, n, m, r, weights.data() + k * n + start, thresholds(k), kernels,
                partial[task][k], ws);
    }
  });
  std::vector<WeightedMoments> total(K, WeightedMoments(r));
  for (Index task = 0; task < nbTasks; ++task)
    for (Index k = 0; k < K; ++k) total[k].merge(partial[task][k]);
  return total;
}
