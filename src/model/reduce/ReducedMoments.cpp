/*
 * Packs the clusters' moments into one flat run of doubles, so that a single gather carries all K
 * of them, then rebuilds them process by process and merges. Pack and unpack must walk the fields
 * in the same order, since the buffer holds no labels.
 */
#include "model/reduce/ReducedMoments.h"

#include <stdexcept>

using Eigen::Index;

namespace {

// Weight, mean, then the lower triangle with its diagonal: r = 2 gives 1 + 2 + 3 = 6 doubles.
Index packedLength(Index r) { return 1 + r + r * (r + 1) / 2; }

void pack(const WeightedMoments& m, Index r, double* out) {
  // Checked before any write, so that a cluster fills exactly its own block of the buffer.
  if (m.mean.size() != r || m.scatter.rows() != r || m.scatter.cols() != r)
    throw std::logic_error("the moments to reduce differ in dimension");
  *out++ = m.weight;
  for (Index j = 0; j < r; ++j) *out++ = m.mean(j);
  for (Index b = 0; b < r; ++b)
    for (Index a = b; a < r; ++a) *out++ = m.scatter(a, b);
}

// The upper triangle is left 0: every reader of a scatter reads its lower one.
WeightedMoments unpack(const double* in, Index r) {
  WeightedMoments m(r);
  m.weight = *in++;
  for (Index j = 0; j < r; ++j) m.mean(j) = *in++;
  for (Index b = 0; b < r; ++b)
    for (Index a = b; a < r; ++a) m.scatter(a, b) = *in++;
  return m;
}

}  // namespace

void reduceMoments(Reducer& reducer, std::vector<WeightedMoments>& moments, Index r) {
  const Index K = static_cast<Index>(moments.size()), length = packedLength(r);
  Eigen::VectorXd local(K * length);
  for (Index k = 0; k < K; ++k) pack(moments[k], r, local.data() + k * length);
  const int nbProcesses = reducer.nbProcesses();
  Eigen::VectorXd all(nbProcesses * local.size());
  reducer.gather(local.data(), local.size(), all.data());
  for (Index k = 0; k < K; ++k) {
    moments[k] = unpack(all.data() + k * length, r);
    // Process q's cluster k is block q * K + k: with K = 3, cluster 1 of process 2 is block 7.
    for (int q = 1; q < nbProcesses; ++q) moments[k].merge(unpack(all.data() + (q * K + k) * length, r));
  }
}
