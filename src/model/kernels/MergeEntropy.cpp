/*
 * Sums over the rows, for each pair of columns a < b, the entropy lost when their two entries are
 * merged into one. Blocks of rows add into separate slices of a shared buffer, so threads need no
 * lock. The slices are then added in block order, so rounding does not depend on which block
 * finishes first.
 */
#include "model/kernels/MergeEntropy.h"

#include <cmath>
#include <vector>

#include "model/kernels/RowBlocks.h"

namespace {

// Gives the limit 0 at x = 0, where the product itself would be NaN.
inline double xLogX(double x) { return x > 0 ? x * std::log(x) : 0.0; }

}  // namespace

Eigen::MatrixXd mergeEntropyDrops(const Eigen::Ref<const Eigen::MatrixXd>& tik, int threads) {
  const Eigen::Index n = tik.rows(), K = tik.cols();
  const Eigen::Index nbPairs = K * (K - 1) / 2;
  const Eigen::Index nbBlocks = rowblocks::blockCount(n);
  // one row of pair sums per block, added in block order below
  std::vector<double> blockSums(static_cast<std::size_t>(nbBlocks * nbPairs), 0.0);
  rowblocks::forEachBlock(n, rowblocks::blockRows, threads,
                          [&](Eigen::Index block, Eigen::Index first, Eigen::Index m, int) {
    double* sums = blockSums.data() + block * nbPairs;
    std::vector<double> own(static_cast<std::size_t>(K));
    for (Eigen::Index i = first; i < first + m; ++i) {
      for (Eigen::Index k = 0; k < K; ++k) own[k] = xLogX(tik(i, k));
      // For K = 3 the pairs run (0,1), (0,2), (1,2), an order the final loop must repeat.
      Eigen::Index pair = 0;
      for (Eigen::Index a = 0; a < K; ++a) {
        const double ta = tik(i, a);
        for (Eigen::Index b = a + 1; b < K; ++b, ++pair) {
          // Entries 0.5 and 0.5 add 0 + 0.347 + 0.347 = 0.693.
          const double tb = tik(i, b);
          // a curve held by one of the two alone adds nothing
          if (ta > 0 && tb > 0) sums[pair] += xLogX(ta + tb) - own[a] - own[b];
        }
      }
    }
  });
  // Entries on and below the diagonal stay 0.
  Eigen::MatrixXd drops = Eigen::MatrixXd::Zero(K, K);
  for (Eigen::Index block = 0; block < nbBlocks; ++block) {
    Eigen::Index pair = 0;
    for (Eigen::Index a = 0; a < K; ++a)
      for (Eigen::Index b = a + 1; b < K; ++b, ++pair) drops(a, b) += blockSums[block * nbPairs + pair];
  }
  return drops;
}
