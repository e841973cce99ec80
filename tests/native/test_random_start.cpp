// Random starts: a hard partition or rows uniform on the simplex, drawn under
// a key of five draws of the fit's own random source.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "model/starts/CounterStream.h"
#include "model/mixture/KnownLabels.h"
#include "model/mixture/Model.h"

using Eigen::MatrixXd;
using testsupport::ScriptedSource;
using testsupport::SeededSource;

namespace {

// The curves are all zero because these tests check only tik, the number of draws and the fields a
// start must leave alone.
Model modelOf(int n, int K) {
  return Model(MatrixXd::Zero(n, 2), MatrixXd::Identity(2, 2), K, 0.2);
}

void start(Model& model, bool hard) {
  if (hard)
    model.initRandomPartition();
  else
    model.initRandomTik();
}

struct StartCase {
  int n, K;
  bool hard;
};

// GoogleTest accepts only letters, digits and underscores in a parameter name, hence forms such as
// partition_n50_K3.
std::string nameOf(const StartCase& tc) {
  return std::string(tc.hard ? "partition" : "simplex") + "_n" + std::to_string(tc.n) + "_K" +
         std::to_string(tc.K);
}

}  // namespace

class RandomStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(RandomStart, RowsDrawsAndUntouchedState) {
  const StartCase& tc = GetParam();
  ScriptedSource counter({0});
  SeededSource seeded(61);
  Model model = modelOf(tc.n, tc.K);
  model.loglikelihood = -5.0;
  model.param.dimensions.setConstant(2);

  // Count the draws with a scripted source, then look at seeded rows.
  model.randomSource = &counter;
  start(model, tc.hard);
  EXPECT_EQ(counter.nbDraws, tc.K > 1 ? 5 : 0);

  model.randomSource = &seeded;
  start(model, tc.hard);
  ASSERT_EQ(model.tik.rows(), tc.n);
  ASSERT_EQ(model.tik.cols(), tc.K);
  for (int i = 0; i < tc.n; ++i) {
    EXPECT_GE(model.tik.row(i).minCoeff(), 0.0) << "row " << i;
    EXPECT_NEAR(model.tik.row(i).sum(), 1.0, 1e-15) << "row " << i;
    if (tc.hard) {
      EXPECT_EQ(model.tik.row(i).sum(), 1.0) << "row " << i;
      EXPECT_EQ(model.tik.row(i).maxCoeff(), 1.0) << "row " << i;
    }
  }
  if (tc.K == 1) {
    EXPECT_EQ(model.tik, MatrixXd::Ones(tc.n, 1));
  }
  EXPECT_EQ(model.loglikelihood, -5.0);
  EXPECT_EQ(model.param.dimensions, Eigen::VectorXi::Constant(tc.K, 2));
}

INSTANTIATE_TEST_SUITE_P(Cases, RandomStart,
                         ::testing::Values(StartCase{50, 3, true}, StartCase{50, 3, false},
                                           StartCase{40, 5, true}, StartCase{40, 5, false},
                                           StartCase{20, 1, true}, StartCase{20, 1, false},
                                           StartCase{0, 3, true}, StartCase{0, 3, false}),
                         [](const auto& info) { return nameOf(info.param); });

TEST(RandomStart, SameDrawsGiveTheSameTikAndSuccessiveStartsDiffer) {
  // The script includes both ends of the draw range, 0 and 32767, and the neighbours 16383 and
  // 16384 on either side of its middle.
  const std::vector<int> script = {12, 30000, 7777, 16383, 16384, 0, 32767};
  for (bool hard : {true, false}) {
    // Each model needs a source of its own: sharing one would hand the second model the draws that
    // follow those of the first.
    ScriptedSource a(script), b(script);
    Model first = modelOf(30, 4), second = modelOf(30, 4);
    first.randomSource = &a;
    second.randomSource = &b;
    start(first, hard);
    start(second, hard);
    EXPECT_EQ(first.tik, second.tik) << (hard ? "partition" : "simplex");

    SeededSource seeded(62);
    Model model = modelOf(30, 4);
    model.randomSource = &seeded;
    start(model, hard);
    const MatrixXd earlier = model.tik;
    // The source is not seeded again, so this start goes on with later draws and must give another
    // tik.
    start(model, hard);
    EXPECT_NE(model.tik, earlier) << (hard ? "partition" : "simplex");
  }
}

// Draws of R's generator key the start; rows of many curves are drawn from
// the key on the fit's threads (CounterStream.h).

// The counters are SplitMix64's positions: draw c of key s is the generator's
// (c + 1)-th output from seed s, whose published outputs from 1234567 are these.
TEST(CounterStream, IsSplitMix64IndexedByPosition) {
  const std::uint64_t published[] = {6457827717110365317ULL, 3203168211198807973ULL,
                                     9817491932198370423ULL, 4593380528125082431ULL,
                                     16408922859458223821ULL};
  const CounterStream stream(1234567);
  for (int c = 0; c < 5; ++c) EXPECT_EQ(stream.bits(c), published[c]) << "counter " << c;
  // the extremes of the bits stay inside (0, 1) and 0..K-1
  for (std::uint64_t c = 0; c < 100000; ++c) {
    const double u = stream.uniform(c);
    ASSERT_GT(u, 0.0);
    ASSERT_LT(u, 1.0);
    const int k = stream.below(c, 7);
    ASSERT_GE(k, 0);
    ASSERT_LT(k, 7);
  }
}

// Five draws make the key: the same five give the same start, and a change in
// any of them another one.
TEST(RandomStart, TheKeyIsTheFiveDrawsOfTheStart) {
  const std::vector<int> script = {12, 30000, 7777, 16383, 16384};
  for (bool hard : {true, false}) {
    Model reference = modelOf(200, 4);
    ScriptedSource source(script);
    reference.randomSource = &source;
    start(reference, hard);
    EXPECT_EQ(source.nbDraws, 5);
    for (size_t d = 0; d < script.size(); ++d) {
      std::vector<int> changed = script;
      changed[d] += 1;
      ScriptedSource other(changed);
      Model model = modelOf(200, 4);
      model.randomSource = &other;
      start(model, hard);
      EXPECT_NE(model.tik, reference.tik) << (hard ? "partition" : "simplex") << ", draw " << d;
    }
  }
}

// Every row comes from its own counters: 1, 2 and 4 threads, over blocks
// that each thread shares with others, give the same bits.
TEST(RandomStart, SameBitsForAnyThreadCount) {
  testsupport::ThreadsOnSmallPasses small;
  const int n = 5 * 512 + 37;  // blocks of 512 rows and a short last one
  for (bool hard : {true, false}) {
    MatrixXd reference;
    for (int threads : {1, 2, 4}) {
      ScriptedSource source({101, 202, 303, 404, 505});
      Model model = modelOf(n, 5);
      model.threads = threads;
      model.randomSource = &source;
      start(model, hard);
      if (threads == 1) {
        reference = model.tik;
        continue;
      }
      EXPECT_EQ(0, std::memcmp(model.tik.data(), reference.data(), sizeof(double) * reference.size()))
          << (hard ? "partition" : "simplex") << ", " << threads << " threads";
    }
  }
}

// A component of a row uniform on the K-simplex is Beta(1, K - 1): mean 1/K,
// variance (K - 1) / (K^2 (K + 1)); two components have covariance
// -1 / (K^2 (K + 1)). On 10^5 rows, each within 5 standard errors (estimated
// from the rows themselves).
TEST(RandomStart, SimplexRowsAreUniformOnTheSimplex) {
  const int n = 100000;
  for (int K : {2, 3, 6}) {
    SeededSource seeded(70 + K);
    Model model = modelOf(n, K);
    model.randomSource = &seeded;
    model.initRandomTik();
    const double mean = 1.0 / K, variance = (K - 1.0) / (K * K * (K + 1.0));
    const double covariance = -1.0 / (K * K * (K + 1.0));
    for (int k = 0; k < K; ++k) {
      const Eigen::ArrayXd x = model.tik.col(k).array();
      const double m = x.mean();
      const Eigen::ArrayXd sq = (x - mean).square();
      EXPECT_NEAR(m, mean, 5 * std::sqrt(variance / n)) << "K = " << K << ", component " << k;
      const double sqSd = std::sqrt((sq - sq.mean()).square().mean());
      EXPECT_NEAR(sq.mean(), variance, 5 * sqSd / std::sqrt(n)) << "K = " << K << ", component " << k;
    }
    const Eigen::ArrayXd cross = (model.tik.col(0).array() - mean) * (model.tik.col(1).array() - mean);
    const double crossSd = std::sqrt((cross - cross.mean()).square().mean());
    EXPECT_NEAR(cross.mean(), covariance, 5 * crossSd / std::sqrt(n)) << "K = " << K;
  }
}

// Cluster counts of a random partition of 10^5 curves: chi-square with K - 1
// degrees of freedom below 25 (its 0.9999 quantile is 25.7 at 5 degrees).
TEST(RandomStart, PartitionsAreUniformOverTheClusters) {
  const int n = 100000;
  for (int K : {2, 3, 6}) {
    SeededSource seeded(80 + K);
    Model model = modelOf(n, K);
    model.randomSource = &seeded;
    model.initRandomPartition();
    const Eigen::VectorXd counts = model.tik.colwise().sum().transpose();
    EXPECT_EQ(counts.sum(), n);
    const double expected = static_cast<double>(n) / K;
    const double chiSquare = ((counts.array() - expected).square() / expected).sum();
    EXPECT_LT(chiSquare, 25.0) << "K = " << K << ", counts " << counts.transpose();
  }
}

// Known curves get their indicators; the others keep the rows the same key
// gives without labels.
TEST(RandomStart, KnownCurvesGetTheirLabels) {
  const int n = 60;
  Eigen::VectorXi labels = Eigen::VectorXi::Zero(n);
  labels(3) = 2;
  labels(10) = 1;
  labels(59) = 3;
  for (bool hard : {true, false}) {
    ScriptedSource a({5, 6, 7, 8, 9}), b({5, 6, 7, 8, 9});
    Model free = modelOf(n, 3), supervised = modelOf(n, 3);
    free.randomSource = &a;
    supervised.randomSource = &b;
    supervised.known = std::make_shared<KnownLabels>(labels);
    start(free, hard);
    start(supervised, hard);
    for (int i = 0; i < n; ++i) {
      if (labels(i) == 0) {
        EXPECT_EQ(supervised.tik.row(i), free.tik.row(i)) << "row " << i;
      } else {
        Eigen::RowVectorXd indicator = Eigen::RowVectorXd::Zero(3);
        indicator(labels(i) - 1) = 1.0;
        EXPECT_EQ(supervised.tik.row(i), indicator) << "row " << i;
      }
    }
  }
}

TEST(RandomStart, WithoutASourceItIsAUsageError) {
  // modelOf sets no random source, and both kinds of start must report that instead of drawing.
  Model model = modelOf(5, 2);
  EXPECT_THROW(model.initRandomPartition(), std::logic_error);
  EXPECT_THROW(model.initRandomTik(), std::logic_error);
}
