// Random starts: a hard partition (one draw per curve) or rows uniform on the
// simplex (K - 1 draws per curve), from the fit's own random source.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "model/Model.h"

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
  // Marker values: a start that reset the log-likelihood or the dimensions would be caught by the
  // last two checks.
  model.loglikelihood = -5.0;
  model.param.dimensions.setConstant(2);

  // Count the draws with a scripted source, then look at seeded rows.
  model.randomSource = &counter;
  start(model, tc.hard);
  // For n = 50 and K = 3 this is 50 draws for a partition and 100 for the simplex. With K = 1 the
  // partition still draws once per curve, while the simplex draws nothing.
  EXPECT_EQ(counter.nbDraws, tc.hard ? tc.n : tc.n * (tc.K - 1));

  model.randomSource = &seeded;
  // The second start runs on the same model, so it also has to replace the tik left by the first
  // one.
  start(model, tc.hard);
  ASSERT_EQ(model.tik.rows(), tc.n);
  // Checked for n = 0 too, where tik has no row but must still have K columns.
  ASSERT_EQ(model.tik.cols(), tc.K);
  for (int i = 0; i < tc.n; ++i) {
    EXPECT_GE(model.tik.row(i).minCoeff(), 0.0) << "row " << i;
    EXPECT_NEAR(model.tik.row(i).sum(), 1.0, 1e-15) << "row " << i;
    // A hard row holds only zeros and a single 1, so its sum is exact; the simplex row is a sum of
    // rounded differences and gets a tolerance.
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

// u = r / 32767 goes to the cluster k with k/K <= u < (k+1)/K, and u = 1 to
// the last one. 32767 = 7 * 4681, so r = 4681 k is exactly u = k/7.
TEST(RandomStart, PartitionBoundaries) {
  struct Case {
    int K, r, cluster;
  };
  // For K = 7, r = 14042 gives 7u = 2.9998 and cluster 2, while 14043 = 3 * 4681 gives exactly 3
  // and cluster 3. At r = 32767 the product is 7, one past the last index, so the cluster is held
  // at 6.
  const Case cases[] = {{7, 0, 0},         {7, 4680, 0},      {7, 4681, 1},  {7, 14042, 2},
                        {7, 14043, 3},     {7, 28085, 5},     {7, 28086, 6}, {7, 32766, 6},
                        {7, 32767, 6},     {2, 16383, 0},     {2, 16384, 1}, {2, 32767, 1},
                        {1, 0, 0},         {1, 32767, 0}};
  for (const Case& tc : cases) {
    ScriptedSource source({tc.r});
    Model model = modelOf(1, tc.K);
    model.randomSource = &source;
    model.initRandomPartition();
    EXPECT_EQ(model.tik(0, tc.cluster), 1.0) << "K = " << tc.K << ", r = " << tc.r;
  }
}

TEST(RandomStart, SimplexRowsAreTheSpacingsOfTheSortedDraws) {
  // Each row takes K - 1 = 2 draws in turn. Row 0 gets 20000 and 10000, sorted to 10000 and 20000,
  // with gaps 10000, 10000 and 12767 up to 32767. Row 1 gets 5000 and 30000, with gaps 5000, 25000
  // and 2767.
  ScriptedSource source({20000, 10000, 5000, 30000});
  Model model = modelOf(2, 3);
  model.randomSource = &source;
  model.initRandomTik();
  const double u = 32767.0;
  MatrixXd expected(2, 3);
  expected << 10000 / u, 10000 / u, 12767 / u,  //
      5000 / u, 25000 / u, 2767 / u;
  EXPECT_LT((model.tik - expected).cwiseAbs().maxCoeff(), 1e-15);
}

TEST(RandomStart, WithoutASourceItIsAUsageError) {
  // modelOf sets no random source, and both kinds of start must report that instead of drawing.
  Model model = modelOf(5, 2);
  EXPECT_THROW(model.initRandomPartition(), std::logic_error);
  EXPECT_THROW(model.initRandomTik(), std::logic_error);
}
