// The entropy drops of merged pairs against the plain sums of x log x, with
// exact zeros among the posteriors, and the same numbers on every thread count.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "model/kernels/MergeEntropy.h"
#include "model/kernels/RowBlocks.h"

using Eigen::Index;
using Eigen::MatrixXd;

namespace {

double entropySum(const Eigen::VectorXd& x) {
  double s = 0;
  for (Index i = 0; i < x.size(); ++i) s += x(i) > 0 ? x(i) * std::log(x(i)) : 0.0;
  return s;
}

// Rows summing to 1, a third of the entries exactly 0.
MatrixXd randomPosteriors(Index n, Index K, std::mt19937& engine) {
  std::uniform_real_distribution<double> uniform;
  MatrixXd t(n, K);
  for (Index i = 0; i < n; ++i) {
    for (Index k = 0; k < K; ++k) t(i, k) = uniform(engine) < 0.33 ? 0.0 : uniform(engine);
    if (t.row(i).sum() == 0) t(i, 0) = 1;
    t.row(i) /= t.row(i).sum();
  }
  return t;
}

}  // namespace

TEST(MergeEntropy, DropsAreTheEntropySumsOfTheMergedColumns) {
  std::mt19937 engine(7);
  const MatrixXd t = randomPosteriors(3000, 5, engine);
  const MatrixXd drops = mergeEntropyDrops(t, 1);
  for (Index a = 0; a < 5; ++a)
    for (Index b = 0; b < 5; ++b) {
      if (b <= a) {
        EXPECT_EQ(drops(a, b), 0.0);
        continue;
      }
      const double direct =
          entropySum(t.col(a) + t.col(b)) - entropySum(t.col(a)) - entropySum(t.col(b));
      EXPECT_NEAR(drops(a, b), direct, 1e-9 * std::max(1.0, std::abs(direct)));
      EXPECT_GE(drops(a, b), 0.0);
    }
}

TEST(MergeEntropy, ClustersWithoutSharedCurvesDropNothing) {
  // columns 0 and 1 never hold the same curve; 1 and 2 share two halves
  MatrixXd t(4, 3);
  t << 1, 0, 0,
       0, 1, 0,
       0, 0.5, 0.5,
       0, 0.5, 0.5;
  const MatrixXd drops = mergeEntropyDrops(t, 1);
  EXPECT_EQ(drops(0, 1), 0.0);
  EXPECT_EQ(drops(0, 2), 0.0);
  EXPECT_NEAR(drops(1, 2), 2 * std::log(2.0), 1e-14);  // 2 x (0 - 2 x 0.5 log 0.5)
}

TEST(MergeEntropy, TheSameBitsOnEveryThreadCount) {
  std::mt19937 engine(11);
  const MatrixXd t = randomPosteriors(20000, 6, engine);
  const Index previous = rowblocks::setMinRowsPerThread(600);
  const MatrixXd one = mergeEntropyDrops(t, 1);
  for (int threads : {2, 3, 7}) EXPECT_TRUE(mergeEntropyDrops(t, threads) == one) << threads;
  rowblocks::setMinRowsPerThread(previous);
}
