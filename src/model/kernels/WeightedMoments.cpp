#include "model/kernels/WeightedMoments.h"

#include <vector>

#include "model/kernels/BlockCrossProduct.h"
#include "model/kernels/RowBlocks.h"

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

// One task of the pass: this many consecutive blocks, merged in order. Tasks
// are fewer than blocks, so that their partial results take little memory.
constexpr Index blocksPerTask = 8;

struct Workspace {
  MatrixXd centred;            // blockRows x r: sqrt(w_i) (z_i - block mean)
  VectorXd root;               // blockRows: sqrt(w_i)
  VectorXd weights;            // blockRows: the positive w_i, when rows are left out
  std::vector<Index> kept;     // their rows in the block
  VectorXd mean;               // r
};

// The rows of positive weight, when many weights are exactly 0 (hard
// posteriors, or posteriors that underflowed): only they add to the moments,
// so they are gathered into ws.centred and ws.weights; their count is
// returned. Otherwise -1: the block is used in place, its zero weights adding
// nothing. Gathering a row costs a few times less than its share of the
// cross product, so it pays when at least a quarter of the rows are left out.
Index gatherWeighted(const Eigen::Ref<const MatrixXd>& zb, const Eigen::Ref<const VectorXd>& t,
                     Workspace& ws) {
  const Index m = zb.rows(), r = zb.cols();
  Index firstZero = 0;
  while (firstZero < m && t(firstZero) != 0.0) ++firstZero;
  if (firstZero == m) return -1;
  ws.kept.resize(static_cast<size_t>(firstZero));
  for (Index i = 0; i < firstZero; ++i) ws.kept[i] = i;
  for (Index i = firstZero + 1; i < m; ++i)
    if (t(i) != 0.0) ws.kept.push_back(i);
  const Index count = static_cast<Index>(ws.kept.size());
  if (4 * count > 3 * m) return -1;
  for (Index j = 0; j < r; ++j)
    for (Index q = 0; q < count; ++q) ws.centred(q, j) = zb(ws.kept[q], j);
  for (Index q = 0; q < count; ++q) ws.weights(q) = t(ws.kept[q]);
  return count;
}

// Merges the rows zb with weights t into acc: the block's scatter about its
// own mean is added in place, then the term of the two means' difference.
void addRows(const Eigen::Ref<const MatrixXd>& zb, const Eigen::Ref<const VectorXd>& t,
             WeightedMoments& acc, Workspace& ws) {
  const double w = t.sum();
  if (w == 0.0) return;  // weights are >= 0: no row counts
  const Index r = zb.cols();
  const Index gathered = gatherWeighted(zb, t, ws);
  const Index m = gathered < 0 ? zb.rows() : gathered;
  if (gathered < 0) {
    ws.mean.noalias() = zb.transpose() * t;
    ws.root.head(m) = t.cwiseSqrt();
  } else {
    ws.mean.noalias() = ws.centred.topRows(m).transpose() * ws.weights.head(m);
    ws.root.head(m) = ws.weights.head(m).cwiseSqrt();
  }
  ws.mean /= w;
  for (Index j = 0; j < r; ++j) {
    auto column = ws.centred.col(j).head(m);
    if (gathered < 0)
      column = (zb.col(j).array() - ws.mean(j)) * ws.root.head(m).array();
    else
      column = (column.array() - ws.mean(j)) * ws.root.head(m).array();
  }
  addLowerCrossProduct(ws.centred.data(), m, r, ws.centred.rows(), acc.scatter.data(), r);
  const double total = acc.weight + w;
  const VectorXd delta = ws.mean - acc.mean;
  acc.scatter.selfadjointView<Eigen::Lower>().rankUpdate(delta, (acc.weight / total) * w);  // acc.weight * w may underflow
  acc.mean += delta * (w / total);
  acc.weight = total;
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

std::vector<WeightedMoments> columnWeightedMoments(const MatrixXd& coordinates,
                                                   const MatrixXd& weights, int threads) {
  const Index n = coordinates.rows(), r = coordinates.cols(), K = weights.cols();
  const Index taskRows = blocksPerTask * rowblocks::blockRows;
  const Index nbTasks = rowblocks::blockCount(n, taskRows);
  std::vector<std::vector<WeightedMoments>> partial(nbTasks,
                                                    std::vector<WeightedMoments>(K, WeightedMoments(r)));
  std::vector<Workspace> workspaces(std::max(1, threads));
  for (Workspace& ws : workspaces) {
    ws.centred.resize(rowblocks::blockRows, r);
    ws.root.resize(rowblocks::blockRows);
    ws.weights.resize(rowblocks::blockRows);
    ws.kept.reserve(rowblocks::blockRows);
  }
  rowblocks::forEachBlock(n, taskRows, threads, [&](Index task, Index first, Index rows, int thread) {
    Workspace& ws = workspaces[thread];
    for (Index start = first; start < first + rows; start += rowblocks::blockRows) {
      const Index m = std::min(rowblocks::blockRows, first + rows - start);
      const auto zb = coordinates.middleRows(start, m);
      for (Index k = 0; k < K; ++k) addRows(zb, weights.col(k).segment(start, m), partial[task][k], ws);
    }
  });
  std::vector<WeightedMoments> total(K, WeightedMoments(r));
  for (Index task = 0; task < nbTasks; ++task)
    for (Index k = 0; k < K; ++k) total[k].merge(partial[task][k]);
  return total;
}
