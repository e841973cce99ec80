// The wide kernels against the portable ones (each kernel in turn, skipped
// where this processor does not run it), and the moments that leave
// negligible weights out against the dense computation.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "KernelSupport.h"
#include "TestSupport.h"
#include "model/kernels/LogNormalisation.h"
#include "model/kernels/PosteriorKernels.h"
#include "model/kernels/RowBlocks.h"
#include "model/kernels/WeightedMoments.h"

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// Equal, or both NaN, or within tolerance relative to max(1, |b|).
bool close(double a, double b, double tolerance) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::abs(a - b) <= tolerance * std::max(1.0, std::abs(b));
}

// Posteriors of well-separated clusters: each row near 1 in one column and
// e^-(50..800) elsewhere, with some exact zeros.
MatrixXd separatedPosteriors(Index n, Index K, std::mt19937& engine) {
  std::uniform_real_distribution<double> uniform;
  MatrixXd t(n, K);
  for (Index i = 0; i < n; ++i) {
    const Index home = static_cast<Index>(uniform(engine) * K) % K;
    for (Index k = 0; k < K; ++k)
      t(i, k) = k == home ? 1.0 : (uniform(engine) < 0.1 ? 0.0 : std::exp(-50.0 - 750.0 * uniform(engine)));
    t.row(i) /= t.row(i).sum();
  }
  return t;
}

// Each test runs once per kernel (the portable one forced), skipped where
// this processor does not run it.
class WideKernels : public testsupport::EachKernel {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(EveryKernel, WideKernels, testsupport::everyKernel(), testsupport::kernelTestName);

// Rows of every kind: finite, one of -infinity, all -infinity, NaN,
// +infinity, and far apart (exponentials that underflow); a block length
// that leaves rows after the last vector.
TEST_P(WideKernels, NormalisationMatchesThePortableOne) {
  const VectorKernel kernel = GetParam();
  std::mt19937 engine(11);
  for (Index K : {1, 3, 4}) {
    const Index m = 203;
    MatrixXd logJoint = 30.0 * testsupport::randomMatrix(static_cast<int>(m), static_cast<int>(K), engine);
    logJoint.row(5).setConstant(-inf);
    logJoint(6, 0) = -inf;
    logJoint(7, K - 1) = notANumber;
    logJoint(8, 0) = inf;
    logJoint(9, 0) = -1000.0;
    logJoint(202, 0) = -inf;
    MatrixXd expected(m, K), posterior(m, K);
    VectorXd expectedNormaliser(m), normaliser(m);
    normaliseLogRowsInto(logJoint, expected, expectedNormaliser);
    normaliseLogBlock(logJoint, posterior, normaliser, kernel);
    for (Index i = 0; i < m; ++i) {
      EXPECT_TRUE(close(normaliser(i), expectedNormaliser(i), 1e-14))
          << "kernel " << static_cast<int>(kernel) << ", row " << i << ": " << normaliser(i);
      for (Index k = 0; k < K; ++k)
        EXPECT_TRUE(close(posterior(i, k), expected(i, k), 1e-14))
            << "kernel " << static_cast<int>(kernel) << ", entry " << i << ", " << k;
    }
  }
}

// Clusters with and without a residual, and the part outside a common
// subspace; and the log-likelihood's sum with zero and tiny mixtures.
TEST_P(WideKernels, LogDensitiesAndTheirSumMatchThePortableOnes) {
  const VectorKernel kernel = GetParam();
  std::mt19937 engine(12);
  const Index m = 37, r = 5;
  const MatrixXd z = testsupport::randomMatrix(static_cast<int>(m), static_cast<int>(r), engine);
  const MatrixXd products = testsupport::randomMatrix(static_cast<int>(m), 4, engine);
  const VectorXd outside = testsupport::randomMatrix(static_cast<int>(m), 1, engine).cwiseAbs();
  const VectorXd offsets = testsupport::randomMatrix(4, 1, engine), mean = testsupport::randomMatrix(5, 1, engine);
  const VectorXd halfPrecision = VectorXd::LinSpaced(4, 0.5, 2.0);
  for (int d : {0, 2, 5}) {
    DensityBlock in{z.data(), m, static_cast<int>(r), products.data(), m,
                    d == 2 ? outside.data() : nullptr, -1.5, 0.25};
    DensityCluster c{d == 5 ? 4 : d, 0, -3.0, halfPrecision.data(), 0.7, mean.data(), offsets.data()};
    VectorXd expected(m), got(m);
    clusterLogDensities(in, c, m, expected.data(), VectorKernel::portable);
    clusterLogDensities(in, c, m, got.data(), kernel);
    EXPECT_LT((got - expected).cwiseAbs().maxCoeff(), 1e-13 * expected.cwiseAbs().maxCoeff())
        << "kernel " << static_cast<int>(kernel) << ", d = " << d;
  }
  MatrixXd posterior = testsupport::randomMatrix(static_cast<int>(m), 3, engine).cwiseAbs();
  posterior.row(3).setZero();
  posterior.row(4) << 1e-310, 0.0, 0.0;
  const VectorXd normaliser = testsupport::randomMatrix(static_cast<int>(m), 1, engine);
  const VectorXd ratio = VectorXd::LinSpaced(3, 0.5, 1.5);
  const double expected = logMixtureSum(normaliser, posterior, ratio, VectorKernel::portable);
  EXPECT_EQ(expected, -inf);
  posterior(3, 1) = 0.25;
  const double finite = logMixtureSum(normaliser, posterior, ratio, VectorKernel::portable);
  EXPECT_NEAR(logMixtureSum(normaliser, posterior, ratio, kernel), finite, 1e-12 * std::abs(finite));
  posterior(3, 1) = 0.0;
  EXPECT_EQ(logMixtureSum(normaliser, posterior, ratio, kernel), -inf);
  posterior(3, 1) = 0.25;
}

// Curves far from the origin, so that a formula that loses the centring
// shows, and posteriors of separated clusters: the sparse moments match the
// dense ones (and a plain two-pass computation) to 1e-10 with every kernel,
// for any thread count.
TEST_P(WideKernels, SparseMomentsMatchTheDenseOnesForAnyKernelAndThreadCount) {
  const VectorKernel kernel = GetParam();
  const testsupport::ThreadsOnSmallPasses threaded;
  std::mt19937 engine(13);
  const Index n = 3 * 4096 + 77, r = 7, K = 4;
  MatrixXd z = testsupport::randomMatrix(static_cast<int>(n), static_cast<int>(r), engine);
  z.array() += 1e3;
  const MatrixXd w = separatedPosteriors(n, K, engine);
  MomentOptions dense;
  dense.negligibleRatio = 0.0;
  dense.kernel = VectorKernel::portable;
  const std::vector<WeightedMoments> reference = columnWeightedMoments(z, w, 1, dense);
  for (Index k = 0; k < K; ++k) {
    const double total = w.col(k).sum();
    const VectorXd mean = z.transpose() * w.col(k) / total;
    const MatrixXd centred = z.rowwise() - mean.transpose();
    const MatrixXd scatter = centred.transpose() * w.col(k).asDiagonal() * centred;
    ASSERT_NEAR(reference[k].weight, total, 1e-12 * total);
    ASSERT_LT((MatrixXd(reference[k].scatter.triangularView<Eigen::Lower>()) -
               MatrixXd(scatter.triangularView<Eigen::Lower>())).cwiseAbs().maxCoeff(),
              1e-10 * scatter.cwiseAbs().maxCoeff());
  }
  for (double ratio : {0.0, 1e-13}) {
    MomentOptions options;
    options.negligibleRatio = ratio;
    options.kernel = kernel;
    const std::vector<WeightedMoments> first = columnWeightedMoments(z, w, 1, options);
    for (Index k = 0; k < K; ++k) {
      const MatrixXd lower = first[k].scatter.triangularView<Eigen::Lower>();
      const MatrixXd expected = reference[k].scatter.triangularView<Eigen::Lower>();
      EXPECT_NEAR(first[k].weight, reference[k].weight, 1e-10 * reference[k].weight);
      EXPECT_LT((first[k].mean - reference[k].mean).cwiseAbs().maxCoeff(), 1e-10 * 1e3);
      EXPECT_LT((lower - expected).cwiseAbs().maxCoeff(), 1e-10 * expected.cwiseAbs().maxCoeff())
          << "kernel " << static_cast<int>(kernel) << ", ratio " << ratio << ", cluster " << k;
    }
    for (int threads : {3, 8}) {
      const std::vector<WeightedMoments> again = columnWeightedMoments(z, w, threads, options);
      for (Index k = 0; k < K; ++k) {
        EXPECT_EQ(again[k].weight, first[k].weight);
        EXPECT_EQ(again[k].mean, first[k].mean);
        EXPECT_EQ(MatrixXd(again[k].scatter.triangularView<Eigen::Lower>()),
                  MatrixXd(first[k].scatter.triangularView<Eigen::Lower>()))
            << "kernel " << static_cast<int>(kernel) << ", " << threads << " threads";
      }
    }
  }
}

// A weight is negligible below 1e-13 of the largest of its column in its
// block of rows, never against a fixed floor: a column with weights of about
// 1e-20 in one block only (a cluster far from every curve) keeps them all,
// while a 1e-14 among weights near 1 is left out. That row lies 1e20 from
// the others, so that counting it would show in the moments.
TEST_P(WideKernels, NegligibleWeightsAreJudgedWithinTheirBlock) {
  const VectorKernel kernel = GetParam();
  const testsupport::ThreadsOnSmallPasses threaded;
  std::mt19937 engine(15);
  const Index b = rowblocks::blockRows, n = 2 * b + 37, r = 5, outlier = b + 3;
  MatrixXd z = testsupport::randomMatrix(static_cast<int>(n), static_cast<int>(r), engine);
  z.array() += 10.0;
  z.row(outlier).array() += 1e20;
  std::uniform_real_distribution<double> uniform(0.5, 1.0);
  MatrixXd w = MatrixXd::Zero(n, 2);
  for (Index i = 0; i < n; ++i) w(i, 0) = uniform(engine);
  for (Index i = 0; i < b; ++i) w(i, 1) = 1e-20 * uniform(engine);
  w(outlier, 0) = 1e-14;
  MatrixXd counted = w;
  counted(outlier, 0) = 0.0;
  MomentOptions options;
  options.kernel = kernel;
  for (int threads : {1, 2}) {
    const std::vector<WeightedMoments> moments = columnWeightedMoments(z, w, threads, options);
    for (Index k = 0; k < 2; ++k) {
      const double total = counted.col(k).sum();
      const VectorXd mean = z.transpose() * counted.col(k) / total;
      const MatrixXd centred = z.rowwise() - mean.transpose();
      const MatrixXd expected =
          (centred.transpose() * counted.col(k).asDiagonal() * centred).triangularView<Eigen::Lower>();
      EXPECT_NEAR(moments[k].weight, total, 1e-13 * total);
      EXPECT_LT((moments[k].mean - mean).cwiseAbs().maxCoeff(), 1e-12 * 10.0)
          << "kernel " << static_cast<int>(kernel) << ", column " << k;
      const MatrixXd lower = moments[k].scatter.triangularView<Eigen::Lower>();
      EXPECT_LT((lower - expected).cwiseAbs().maxCoeff(), 1e-10 * expected.cwiseAbs().maxCoeff())
          << "kernel " << static_cast<int>(kernel) << ", column " << k << ", " << threads << " threads";
    }
  }
}

// Ties go to the first cluster and a NaN is never the largest, whichever
// kernel labels the rows (a block length with rows after the last vector).
TEST_P(WideKernels, LabelsAreTheFirstLargestPosterior) {
  const VectorKernel kernel = GetParam();
  std::mt19937 engine(14);
  const Index m = 21, K = 3;
  MatrixXd posterior = testsupport::randomMatrix(static_cast<int>(m), static_cast<int>(K), engine).cwiseAbs();
  posterior.row(0) << 0.5, 0.5, 0.1;
  posterior.row(1) << notANumber, 0.9, 0.2;
  posterior.row(2) << 0.1, notANumber, 0.2;
  posterior.row(20) << 0.2, 0.3, 0.3;
  std::vector<int> expected(m);
  for (Index i = 0; i < m; ++i) {
    int best = 0;
    for (Index k = 1; k < K; ++k)
      if (posterior(i, k) > posterior(i, best)) best = static_cast<int>(k);
    expected[static_cast<size_t>(i)] = best + 1;
  }
  EXPECT_EQ(expected[0], 1);
  EXPECT_EQ(expected[1], 1);
  EXPECT_EQ(expected[2], 3);
  EXPECT_EQ(expected[20], 2);
  std::vector<int> labels(m, 0);
  labelRows(posterior, labels.data(), kernel);
  EXPECT_EQ(labels, expected) << "kernel " << static_cast<int>(kernel);
}
