// The passes over blocks of curves: their kernels against Eigen's products,
// the merged moments against a direct computation, and the same numbers for
// every thread count.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <vector>

#include "KernelSupport.h"
#include "TestSupport.h"
#include "model/kernels/BlockCrossProduct.h"
#include "model/kernels/DirectionsProduct.h"
#include "model/kernels/RowBlocks.h"
#include "model/kernels/WeightedMoments.h"
#include "model/kernels/WorkerPool.h"

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

double relativeError(const MatrixXd& a, const MatrixXd& b) {
  if (a.size() == 0) return 0.0;
  return (a - b).cwiseAbs().maxCoeff() / std::max(1.0, b.cwiseAbs().maxCoeff());
}

// Weights in [0, 1] with some exact zeros, as posteriors have.
MatrixXd randomWeights(Index n, Index K, std::mt19937& engine) {
  std::uniform_real_distribution<double> uniform;
  MatrixXd w(n, K);
  for (Index k = 0; k < K; ++k)
    for (Index i = 0; i < n; ++i) w(i, k) = uniform(engine) < 0.3 ? 0.0 : uniform(engine);
  return w;
}

// The products of each vector kernel in turn, skipped where this processor
// does not run it (asked for, it would get the widest one it runs).
class BlockCrossProduct : public testsupport::EachKernel {};
class DirectionsProduct : public testsupport::EachKernel {};

// The ways of computing the cross product with a vector kernel: with the
// portable one, Eigen's rank update too.
std::vector<CrossProductKernel> crossProductKernels(VectorKernel kernel) {
  switch (kernel) {
    case VectorKernel::avx512:
      return {CrossProductKernel::avx512};
    case VectorKernel::avx2:
      return {CrossProductKernel::avx2};
    default:
      return {CrossProductKernel::eigen, CrossProductKernel::portable};
  }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(EveryKernel, BlockCrossProduct, testsupport::everyKernel(), testsupport::kernelTestName);
INSTANTIATE_TEST_SUITE_P(EveryKernel, DirectionsProduct, testsupport::everyKernel(), testsupport::kernelTestName);

// Edge tiles on every side: r not a multiple of the tile, an odd depth, a
// leading dimension larger than the rows.
TEST_P(BlockCrossProduct, MatchesEigenOnAndBelowTheDiagonal) {
  std::mt19937 engine(3);
  for (CrossProductKernel kernel : crossProductKernels(GetParam())) {
    for (Index r : {1, 2, 3, 4, 5, 7, 20}) {
      for (Index m : {0, 1, 3, 7, 8, 517}) {
        const MatrixXd storage = testsupport::randomMatrix(static_cast<int>(m + 5), static_cast<int>(r), engine);
        const auto y = storage.topRows(m);
        MatrixXd c = MatrixXd::Constant(r, r, 7.0);
        addLowerCrossProduct(storage.data(), m, r, storage.rows(), c.data(), r, kernel);
        const MatrixXd expected = MatrixXd(y.transpose() * y).array() + 7.0;
        for (Index a = 0; a < r; ++a)
          for (Index b = 0; b < r; ++b) {
            if (b <= a)
              EXPECT_NEAR(c(a, b), expected(a, b), 1e-12 * (1.0 + std::abs(expected(a, b))))
                  << "kernel " << static_cast<int>(kernel) << ", r = " << r << ", m = " << m << ", entry " << a
                  << ", " << b;
            else
              EXPECT_EQ(c(a, b), 7.0) << "above the diagonal: r = " << r << ", m = " << m;
          }
      }
    }
  }
}

// Each kernel against Eigen's product: edge tiles in rows and columns, no
// column at all, and nothing written past the block's rows.
TEST_P(DirectionsProduct, MatchesEigen) {
  std::mt19937 engine(4);
  const VectorKernel kernel = GetParam();
  for (Index q : {0, 1, 3, 4, 5, 12}) {
    for (Index m : {1, 3, 4, 5, 7, 9, 40, 63, 512, 515}) {
      const Index r = 7;
      const MatrixXd z = testsupport::randomMatrix(static_cast<int>(m + 2), static_cast<int>(r), engine);
      const MatrixXd right = testsupport::randomMatrix(static_cast<int>(r), static_cast<int>(q), engine);
      MatrixXd out = MatrixXd::Constant(m + 1, q, 9.0);
      tallProduct(z.data(), m, z.rows(), TallProductRight(right, kernel), out.data(), out.rows());
      EXPECT_LT(relativeError(out.topRows(m), z.topRows(m) * right), 1e-13)
          << "kernel " << static_cast<int>(kernel) << ", q = " << q << ", m = " << m;
      if (q > 0) {
        EXPECT_EQ(out.row(m), Eigen::RowVectorXd::Constant(q, 9.0)) << "wrote past the rows";
      }
    }
  }
}

// Several tasks of blocks, a last block of a few rows, a cluster without
// weight, and curves far from the origin: centring each block on its own
// mean keeps the scatter as accurate as the direct two-pass formula.
TEST(WeightedMoments, MergedBlocksMatchTheDirectMomentsAndIgnoreTheThreadCount) {
  const testsupport::ThreadsOnSmallPasses threaded;
  std::mt19937 engine(5);
  const Index n = 9000, r = 6, K = 3;
  MatrixXd z = testsupport::randomMatrix(static_cast<int>(n), static_cast<int>(r), engine);
  z.array() += 1e6;
  MatrixXd w = randomWeights(n, K, engine);
  w.col(2).setZero();
  const std::vector<WeightedMoments> moments = columnWeightedMoments(z, w, 1);
  ASSERT_EQ(moments.size(), static_cast<size_t>(K));
  for (Index k = 0; k < 2; ++k) {
    const double total = w.col(k).sum();
    const VectorXd mean = z.transpose() * w.col(k) / total;
    const MatrixXd centred = z.rowwise() - mean.transpose();
    const MatrixXd scatter = centred.transpose() * w.col(k).asDiagonal() * centred;
    EXPECT_NEAR(moments[k].weight, total, 1e-12 * total);
    EXPECT_LT((moments[k].mean - mean).cwiseAbs().maxCoeff(), 1e-8);  // 1e-14 of the offset
    const MatrixXd lower = moments[k].scatter.triangularView<Eigen::Lower>();
    const MatrixXd expectedLower = scatter.triangularView<Eigen::Lower>();
    // The naive formula would lose 12 digits to the offset here.
    EXPECT_LT(relativeError(lower, expectedLower), 1e-9) << "cluster " << k;
  }
  EXPECT_EQ(moments[2].weight, 0.0);
  EXPECT_EQ(moments[2].mean, VectorXd::Zero(r));
  EXPECT_EQ(MatrixXd(moments[2].scatter.triangularView<Eigen::Lower>()), MatrixXd::Zero(r, r));
  for (int threads : {2, 3, 8}) {
    const std::vector<WeightedMoments> again = columnWeightedMoments(z, w, threads);
    for (Index k = 0; k < K; ++k) {
      EXPECT_EQ(again[k].weight, moments[k].weight) << threads << " threads";
      EXPECT_EQ(again[k].mean, moments[k].mean) << threads << " threads";
      EXPECT_EQ(MatrixXd(again[k].scatter.triangularView<Eigen::Lower>()),
                MatrixXd(moments[k].scatter.triangularView<Eigen::Lower>()))
          << threads << " threads";
    }
  }
}

// Equal weights w: the scatter divided by the total weight is the plain
// covariance for any w. Here most of the spread lies between blocks and
// between tasks, where the weight of two parts meets in one product that
// underflows for w below about 1e-160 unless it is divided first.
TEST(WeightedMoments, TinyEqualWeightsKeepTheSpreadBetweenBlocks) {
  const testsupport::ThreadsOnSmallPasses threaded;
  std::mt19937 engine(7);
  const Index n = 12288, r = 3;
  MatrixXd z = testsupport::randomMatrix(static_cast<int>(n), static_cast<int>(r), engine);
  for (Index i = 0; i < n; ++i) z.row(i).array() += static_cast<double>(i / rowblocks::blockRows);
  const VectorXd mean = z.colwise().mean();
  const MatrixXd centred = z.rowwise() - mean.transpose();
  const MatrixXd covariance = centred.transpose() * centred;
  const MatrixXd expectedLower = covariance.triangularView<Eigen::Lower>();
  for (double w : {1.0, 1e-150, 1e-200, 1e-300}) {
    for (int threads : {1, 3}) {
      const MatrixXd weights = MatrixXd::Constant(n, 1, w);
      const WeightedMoments moments = columnWeightedMoments(z, weights, threads)[0];
      const MatrixXd lower = MatrixXd(moments.scatter.triangularView<Eigen::Lower>()) / moments.weight;
      EXPECT_LT(relativeError(lower, expectedLower / static_cast<double>(n)), 1e-10)
          << "w = " << w << ", " << threads << " threads";
      EXPECT_LT((moments.mean - mean).cwiseAbs().maxCoeff(), 1e-10) << "w = " << w;
    }
  }
}

TEST(WeightedMoments, ANaNWeightMakesTheClusterNaN) {
  std::mt19937 engine(6);
  const MatrixXd z = testsupport::randomMatrix(100, 3, engine);
  MatrixXd w = MatrixXd::Ones(100, 1);
  w(40, 0) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(columnWeightedMoments(z, w, 1)[0].weight));
}

TEST(RowBlocks, EveryRowOnceAndTheFirstExceptionRethrown) {
  const testsupport::ThreadsOnSmallPasses threaded;
  for (int threads : {1, 4}) {
    std::vector<int> visits(1100, 0);
    rowblocks::forEachBlock(1100, 100, threads, [&](Index b, Index first, Index m, int thread) {
      EXPECT_EQ(first, 100 * b);
      EXPECT_GE(thread, 0);
      EXPECT_LT(thread, threads);
      for (Index i = first; i < first + m; ++i) ++visits[i];
    });
    EXPECT_EQ(std::vector<int>(1100, 1), visits);
    EXPECT_THROW(rowblocks::forEachBlock(1100, 100, threads,
                                         [&](Index b, Index, Index, int) {
                                           if (b == 5) throw std::runtime_error("block 5");
                                         }),
                 std::runtime_error);
  }
  int calls = 0;
  rowblocks::forEachBlock(0, 100, 4, [&](Index, Index, Index, int) { ++calls; });
  EXPECT_EQ(calls, 0);
}

// A pass gives each thread at least minRowsPerThread() rows: fewer rows
// than two threads' share run in the calling thread, more on more threads.
TEST(RowBlocks, SmallPassesStayInTheCallingThread) {
  const Index least = rowblocks::minRowsPerThread();
  for (Index n : {Index(1100), 2 * least - 1, 4 * least}) {
    int largest = 0;
    std::mutex lock;
    rowblocks::forEachBlock(n, rowblocks::blockRows, 4, [&](Index, Index, Index, int thread) {
      std::lock_guard<std::mutex> guard(lock);
      largest = std::max(largest, thread);
    });
    EXPECT_LT(largest, n < 2 * least ? 1 : 4) << n << " rows";
  }
}

// Passes one after another on teams of every size (more than the pool had
// before, fewer, one): every task once, every slot below the team's size,
// and no pass sees another's tasks.
TEST(WorkerPool, ManyPassesRunEachTaskOnceWithinTheirSlots) {
  for (int pass = 0; pass < 300; ++pass) {
    const int nbThreads = 1 + pass % 7;
    const Index nbTasks = pass % 13;
    std::vector<std::atomic<int>> runs(static_cast<size_t>(nbTasks));
    for (auto& r : runs) r.store(0);
    std::atomic<int> badSlot{0};
    WorkerPool::instance().run(nbTasks, nbThreads, [&](Index t, int slot) {
      runs[static_cast<size_t>(t)].fetch_add(1);
      if (slot < 0 || slot >= nbThreads) badSlot.fetch_add(1);
    });
    for (Index t = 0; t < nbTasks; ++t) ASSERT_EQ(runs[static_cast<size_t>(t)].load(), 1) << "pass " << pass;
    ASSERT_EQ(badSlot.load(), 0) << "pass " << pass;
  }
  // A pass from within a task: all its tasks in that task's thread, slot 0.
  std::atomic<int> inner{0}, innerBadSlot{0};
  WorkerPool::instance().run(6, 4, [&](Index, int) {
    WorkerPool::instance().run(5, 4, [&](Index, int slot) {
      inner.fetch_add(1);
      if (slot != 0) innerBadSlot.fetch_add(1);
    });
  });
  EXPECT_EQ(inner.load(), 30);
  EXPECT_EQ(innerBadSlot.load(), 0);
}
