// Random starts. The fit's own generator gives each start a key, once; the
// start's posteriors are then drawn from a counter stream under that key
// (CounterStream.h), row i from counters of its own, so the rows can be drawn
// in blocks on the fit's threads and come out the same for any thread count.

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "model/mixture/ClusterCounts.h"
#include "model/starts/CounterStream.h"
#include "model/starts/IRandomSource.h"
#include "model/mixture/Model.h"
#include "model/kernels/RowBlocks.h"

namespace {
IRandomSource& sourceOf(const IModel& model) {
  if (model.randomSource == nullptr)
    throw std::logic_error("the model has no random source for its random starts");
  return *model.randomSource;
}

// Five draws of 15 bits, 75 bits folded into 64, mixed so that keys from
// nearby draws share no structure.
CounterStream startStream(IRandomSource& source) {
  std::uint64_t raw = 0;
  for (int d = 0; d < 5; ++d)
    raw = (raw << 15) | static_cast<std::uint64_t>(source.draw() & IRandomSource::randMax);
  return CounterStream(CounterStream::mix(raw));
}

// A random start is a new state: a cluster emptied before it no longer is.
// Its posteriors take n rows; false when there is nothing to draw (no
// cluster, or one that holds every curve).
bool beginRandomStart(IModel& model) {
  model.empty = false;
  model.scoring->posteriorsChanged();
  const int nbClusters = clusterCount(model.K);
  model.tik.resize(model.coefs.rows(), nbClusters);
  if (nbClusters == 1) model.tik.setOnes();
  return nbClusters > 1;
}
}  // namespace

// Curve i goes to cluster below(i, K), uniform on the K clusters.
void Model::initRandomPartition() {
  if (!beginRandomStart(*this)) return;
  const Eigen::Index n = coefs.rows();
  const int nbClusters = static_cast<int>(tik.cols());
  const CounterStream stream = startStream(sourceOf(*this));
  double* out = tik.data();
  rowblocks::forEachBlock(n, rowblocks::blockRows, threads, [&](Eigen::Index, Eigen::Index first, Eigen::Index m, int) {
    for (int k = 0; k < nbClusters; ++k)
      for (Eigen::Index i = first; i < first + m; ++i) out[k * n + i] = 0.0;
    for (Eigen::Index i = first; i < first + m; ++i)
      out[stream.below(static_cast<std::uint64_t>(i), nbClusters) * n + i] = 1.0;
  });
  if (known) imposeKnownPosteriors(*known, tik);
}

// Row i is (e_1, ..., e_K) / sum_k e_k for e_k = -log(u_ik), K independent
// standard exponentials: normalised, they are Dirichlet(1, ..., 1), the
// uniform distribution on the simplex (the law of the spacings of K - 1
// sorted uniform cut points of [0, 1], without the sort).
void Model::initRandomTik() {
  if (!beginRandomStart(*this)) return;
  const Eigen::Index n = coefs.rows();
  const int nbClusters = static_cast<int>(tik.cols());
  const CounterStream stream = startStream(sourceOf(*this));
  double* out = tik.data();
  const auto nbDraws = static_cast<std::uint64_t>(nbClusters);
  rowblocks::forEachBlock(n, rowblocks::blockRows, threads, [&](Eigen::Index, Eigen::Index first, Eigen::Index m, int) {
    double sums[rowblocks::blockRows];
    for (Eigen::Index i = 0; i < m; ++i) sums[i] = 0.0;
    for (int k = 0; k < nbClusters; ++k) {
      double* column = out + k * n + first;
      for (Eigen::Index i = 0; i < m; ++i) {
        const double e = -std::log(stream.uniform(static_cast<std::uint64_t>(first + i) * nbDraws + k));
        column[i] = e;
        sums[i] += e;
      }
    }
    for (int k = 0; k < nbClusters; ++k) {
      double* column = out + k * n + first;
      for (Eigen::Index i = 0; i < m; ++i) column[i] /= sums[i];
    }
  });
  // drawn for every curve, so that a curve's draws do not depend on which are known
  if (known) imposeKnownPosteriors(*known, tik);
}
