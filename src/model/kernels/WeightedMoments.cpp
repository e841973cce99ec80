#include "model/kernels/WeightedMoments.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "model/kernels/BlockCrossProduct.h"
#include "model/kernels/EngineLoops.h"
#include "model/kernels/MomentLoops.h"
#include "model/kernels/PortableOps.h"
#include "model/kernels/RowBlocks.h"

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

// One run of the pass: its blocks are merged in order. Runs are fewer than
// blocks, so that their partial results take little memory.
constexpr Index runRows = rowblocks::blocksPerRun * rowblocks::blockRows;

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
      return {EngineLoops<VectorKernel::avx512>::keepWeights, EngineLoops<VectorKernel::avx512>::weightSum,
              EngineLoops<VectorKernel::avx512>::weightedColumnSums, EngineLoops<VectorKernel::avx512>::centreRows,
              CrossProductKernel::avx512};
    case VectorKernel::avx2:
      return {EngineLoops<VectorKernel::avx2>::keepWeights, EngineLoops<VectorKernel::avx2>::weightSum,
              EngineLoops<VectorKernel::avx2>::weightedColumnSums, EngineLoops<VectorKernel::avx2>::centreRows,
              CrossProductKernel::avx2};
    default:
      break;
  }
#else
  static_cast<void>(kernel);
#endif
  return {keepWeights, momentloops::weightSum<PortableOps>, momentloops::weightedColumnSums<PortableOps>,
          momentloops::centreRows<PortableOps>, CrossProductKernel::portable};
}

using Workspace = MomentWorkspace;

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

// ratio times the largest of the m weights, NaN ignored, 0 when none is
// positive: the same whichever pass gives the block.
double negligibleWeight(const double* t, Index m, double ratio) {
  if (!(ratio > 0.0)) return 0.0;
  double top = 0.0;
  for (Index i = 0; i < m; ++i) top = t[i] > top ? t[i] : top;
  return ratio * top;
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

MomentWorkspace::MomentWorkspace(Index r)
    : centred(rowblocks::blockRows, r), root(rowblocks::blockRows), weights(rowblocks::blockRows),
      gathered(rowblocks::blockRows), kept(rowblocks::blockRows + 8), sums(r), mean(r), delta(r) {}

MomentAccumulator::MomentAccumulator(Index nbRows, Index r, Index K, int threads, const MomentOptions& options)
    : r_(r), K_(K), options_(options),
      partial_(rowblocks::blockCount(nbRows, runRows),
               std::vector<WeightedMoments>(K, WeightedMoments(r))),
      workspaces_(std::max(1, threads), MomentWorkspace(r)) {}

void MomentAccumulator::addBlock(const double* z, Index ldz, const double* weights, Index ldw, Index first,
                                 Index m, int thread) {
  const MomentKernels kernels = momentKernels(options_.kernel);
  std::vector<WeightedMoments>& run = partial_[first / (runRows)];
  Workspace& ws = workspaces_[thread];
  for (Index k = 0; k < K_; ++k) {
    const double* t = weights + k * ldw;
    addRows(z, ldz, m, r_, t, negligibleWeight(t, m, options_.negligibleRatio), kernels, run[k], ws);
  }
}

std::vector<WeightedMoments> MomentAccumulator::total() const {
  std::vector<WeightedMoments> total(K_, WeightedMoments(r_));
  for (const std::vector<WeightedMoments>& run : partial_)
    for (Index k = 0; k < K_; ++k) total[k].merge(run[k]);
  return total;
}

std::vector<WeightedMoments> columnWeightedMoments(const MatrixXd& coordinates, const MatrixXd& weights,
                                                   int threads, const MomentOptions& options) {
  const Index n = coordinates.rows(), r = coordinates.cols(), K = weights.cols();
  MomentAccumulator moments(n, r, K, threads, options);
  rowblocks::forEachBlockInRuns(
      n, threads,
      [&](Index, Index first, Index m, int thread) {
        moments.addBlock(coordinates.data() + first, n, weights.data() + first, n, first, m, thread);
      },
      [&](Index first, Index m) {
        rowblocks::prefetchRows(coordinates.data(), n, r, first, m);
        rowblocks::prefetchRows(weights.data(), n, K, first, m);
      });
  return moments.total();
}
