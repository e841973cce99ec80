// E-step and MAP classification. The posteriors are normalised in log space:
// on ordinary data they equal the direct products of normal densities, and
// where those products underflow or overflow they stay finite and follow the
// larger log-density.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "HandSetMixture.h"
#include "TestSupport.h"
#include "model/mixture/Model.h"

using Eigen::MatrixXd;
using Eigen::VectorXd;
using testsupport::HandSetCluster;
using testsupport::handSetModel;

namespace {

// NaN is unequal even to itself, so results are tested for it with isNaN, not with EXPECT_EQ.
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double negInf = -std::numeric_limits<double>::infinity();
const double sqrtTwoPi = std::sqrt(2.0 * M_PI);

// Builds an n x 1 score matrix, one curve per row. The return type owns its data, so the result
// does not point into the parameter's buffer after the call.
MatrixXd column(std::vector<double> values) {
  return Eigen::Map<const VectorXd>(values.data(), values.size());
}

// Each row must be finite, non-negative and sum to 1 within a few rounding steps. A matrix without
// rows passes, since the loop never runs.
void expectRowsAreDistributions(const MatrixXd& tik) {
  for (int i = 0; i < tik.rows(); ++i) {
    EXPECT_TRUE(tik.row(i).allFinite()) << "row " << i;
    EXPECT_GE(tik.row(i).minCoeff(), 0.0) << "row " << i;
    EXPECT_NEAR(tik.row(i).sum(), 1.0, 1e-15) << "row " << i;
  }
}

}  // namespace

struct DensityCase {
  std::vector<double> x;
  double mean, sd;
};

// The third argument is a standard deviation, not a variance: x = 3 with mean 1 and sd 2 has z = 1
// and density exp(-0.5) / (2 sqrt(2 pi)) = 0.121.
TEST(GaussianDensity, MatchesTheNormalDensity) {
  const DensityCase cases[] = {
      {{0.0}, 0.0, 1.0}, {{1.0, -1.0}, 0.0, 1.0}, {{3.0, -1.0, 1.0}, 1.0, 2.0}, {{1e3}, 0.0, 1.0}};
  Model model;
  for (const auto& tc : cases) {
    const VectorXd x = Eigen::Map<const VectorXd>(tc.x.data(), tc.x.size());
    const VectorXd f = model.gaussianDensity(x, tc.mean, tc.sd);
    ASSERT_EQ(f.size(), x.size());
    for (int i = 0; i < x.size(); ++i) {
      const double z = (x(i) - tc.mean) / tc.sd;
      const double expected = std::exp(-0.5 * z * z) / (tc.sd * sqrtTwoPi);
      // The tolerance is relative to the expected value. At x = 1000 the exponential underflows to
      // 0, so the tolerance is 0 too and the density must be exactly 0.
      EXPECT_NEAR(f(i), expected, 1e-15 * expected) << "x = " << x(i);
    }
  }
  EXPECT_EQ(model.gaussianDensity(VectorXd::Zero(1), 0.0, 1.0)(0), 1.0 / 2.5066282746310002);
}

// An empty product of densities is 1, so the posteriors are the proportions themselves. Every
// curve then prefers 0.7 and takes label 2, which leaves cluster 1 without curves.
TEST(EStep, ClustersWithoutComponentsContributeTheirProportion) {
  Model model = handSetModel({{0.3, MatrixXd(4, 0), {}, {}}, {0.7, MatrixXd(4, 0), {}, {}}}, 4);
  model.eStep();
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(model.tik(i, 0), 0.3, 1e-15);
    EXPECT_NEAR(model.tik(i, 1), 0.7, 1e-15);
  }
  model.mapClassification();
  EXPECT_EQ(model.cls, Eigen::VectorXi::Constant(4, 2));
  EXPECT_TRUE(model.empty);  // nobody in cluster 1
}

struct LabelCase {
  std::vector<double> row;
  int label;
};

// The label starts at 1 and moves only to a strictly larger value, so ties keep the first.
// Comparisons with NaN are false: in (NaN, 0.9) nothing beats the leading NaN and the label stays
// 1, while in (0.2, NaN, 0.7) the NaN is passed over and 0.7 wins.
TEST(MapClassification, FirstStrictMaximumAndNaN) {
  const LabelCase cases[] = {{{0.5, 0.5}, 1},           {{0.4, 0.6}, 2},
                             {{notANumber, notANumber}, 1}, {{notANumber, 0.9}, 1},
                             {{0.2, notANumber, 0.7}, 3}, {{0.4, 0.4, 0.2}, 1},
                             {{0.3, 0.3, 0.4}, 3},       {{1.0}, 1}};
  for (const auto& tc : cases) {
    const int K = static_cast<int>(tc.row.size());
    Model model(MatrixXd::Zero(1, 1), MatrixXd::Identity(1, 1), K, 0.2);
    model.tik = Eigen::Map<const MatrixXd>(tc.row.data(), 1, K);
    model.mapClassification();
    EXPECT_EQ(model.cls(0), tc.label) << "row " << model.tik;
    EXPECT_EQ(model.zik.row(0).sum(), 1);
    EXPECT_EQ(model.zik(0, tc.label - 1), 1);
  }
}

// mapClassification reads tik and fills cls with labels from 1, zik with one 1 per row, and the
// proportions. It can raise the empty flag but does not lower it; the E-step does that.
TEST(MapClassification, MissingLabelMarksTheModelEmpty) {
  Model model(MatrixXd::Zero(3, 1), MatrixXd::Identity(1, 1), 3, 0.2);
  model.tik.resize(3, 3);
  model.tik << 0.6, 0.3, 0.1,  //
      0.1, 0.2, 0.7,           //
      0.5, 0.1, 0.4;
  model.mapClassification();
  EXPECT_EQ(model.cls, (Eigen::VectorXi(3) << 1, 3, 1).finished());
  EXPECT_TRUE(model.empty);
  EXPECT_EQ(model.zik.col(1).sum(), 0);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(model.zik(i, k), model.cls(i) == k + 1 ? 1 : 0);
  // Proportions are the column means of tik, not label shares: cluster 2 has 0.2 although no curve
  // carries its label.
  EXPECT_LT((model.param.proportions - model.tik.colwise().mean()).cwiseAbs().maxCoeff(), 1e-15);

  model.tik(0, 1) = 0.9;  // every label present: the flag is never cleared here
  model.mapClassification();
  EXPECT_TRUE(model.empty);

  Model full(MatrixXd::Zero(2, 1), MatrixXd::Identity(1, 1), 2, 0.2);
  full.tik = MatrixXd::Identity(2, 2);
  full.mapClassification();
  EXPECT_FALSE(full.empty);

}

TEST(EStep, NoCurvesMarkTheModelEmpty) {
  Model model = handSetModel({{0.5, MatrixXd(0, 1), {0.0}, {1.0}}, {0.5, MatrixXd(0, 1), {1.0}, {1.0}}}, 0);
  model.eStep();
  EXPECT_EQ(model.tik.rows(), 0);
  EXPECT_EQ(model.tik.cols(), 2);
  EXPECT_EQ(model.param.proportions.size(), 2);
  EXPECT_TRUE(model.empty);
  // Lowered by hand so that the check below shows mapClassification raising the flag itself, not a
  // value left by eStep.
  model.empty = false;
  model.mapClassification();
  EXPECT_EQ(model.cls.size(), 0);
  EXPECT_EQ(model.zik.rows(), 0);
  EXPECT_EQ(model.zik.cols(), 2);
  EXPECT_TRUE(model.empty);
}

// The flag describes the current state: one raised by an earlier state (a
// random start that emptied a cluster) is cleared once every cluster holds curves.
TEST(EStep, EmptyIsRecomputedFromTheCurrentState) {
  // With means -1 and 1 and unit variances, the log-ratio in favour of cluster 2 is 2x: -2, 2.4
  // and 0.2 for the three curves, hence the labels 1, 2, 2.
  Model model = handSetModel({{0.5, column({-1.0, 1.2, 0.1}), {-1.0}, {1.0}},
                              {0.5, column({-1.0, 1.2, 0.1}), {1.0}, {1.0}}},
                             3);
  model.empty = true;
  model.eStep();
  model.mapClassification();
  EXPECT_EQ(model.cls, (Eigen::VectorXi(3) << 1, 2, 2).finished());
  EXPECT_FALSE(model.empty);

  // Both clusters prefer the second: the first holds no curve.
  model.param.scoresMean(0, 0) = 50.0;
  // The E-step has to run again first, because mapClassification sees only tik and would not
  // notice the moved mean.
  model.eStep();
  model.mapClassification();
  EXPECT_TRUE(model.empty);
}

// Ordinary data: the posteriors and the log-likelihood equal the direct
// products after a real M-step.
struct OrdinaryCase {
  int n, p, K;
  std::uint32_t seed;
};

class LogSpaceAgainstDirectProducts : public ::testing::TestWithParam<OrdinaryCase> {};

// Checks the log-space results against plain products of densities, taken from the parameters that
// a random start and one M-step leave.
TEST_P(LogSpaceAgainstDirectProducts, AgreeToRounding) {
  const OrdinaryCase& tc = GetParam();
  std::mt19937 engine(tc.seed);
  MatrixXd X = testsupport::randomMatrix(tc.n, tc.p, engine);
  X.topRows(tc.n / 3).array() += 2.0;
  testsupport::SeededSource source(tc.seed);
  Model model(X, testsupport::randomGram(tc.p, engine), tc.K, 0.2);
  model.randomSource = &source;
  model.initRandomTik();
  model.mStep(false);

  // The reference is computed before eStep, which replaces the proportions by the new column
  // means. Taken afterwards, it would describe a different mixture from the one that gave the
  // posteriors. The same holds for computeLoglikelihood below.
  const MatrixXd F = testsupport::directJointDensities(model);
  const VectorXd rowSums = F.rowwise().sum();
  ASSERT_TRUE(F.allFinite());
  ASSERT_GT(rowSums.minCoeff(), 1e-250) << "the direct products must not underflow here";
  const MatrixXd expectedTik = testsupport::directPosteriors(F);
  const double expectedLoglik = testsupport::directLoglikelihood(F);

  model.computeLoglikelihood();
  EXPECT_NEAR(model.loglikelihood, expectedLoglik, 1e-12 * std::abs(expectedLoglik));
  model.eStep();
  EXPECT_LT((model.tik - expectedTik).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_LT((model.param.proportions - expectedTik.colwise().mean()).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_FALSE(model.empty);
}

// The sizes include 12 curves in 9 dimensions, and a single cluster, where each posterior is 1.
INSTANTIATE_TEST_SUITE_P(RandomData, LogSpaceAgainstDirectProducts,
                         ::testing::Values(OrdinaryCase{60, 5, 2, 41}, OrdinaryCase{45, 4, 3, 42},
                                           OrdinaryCase{12, 9, 2, 43}, OrdinaryCase{80, 3, 1, 44}));

TEST(EStep, SmallButRepresentableDensitiesAgreeWithDirectProducts) {
  // Densities of 1e-75 and below: far from the usual range, still representable.
  const MatrixXd s = column({20.0, 21.0, 19.5, 20.5});
  Model model = handSetModel({{0.4, s, {0.0}, {1.0}}, {0.6, s, {1.0}, {1.0}}}, 4);
  const MatrixXd F = testsupport::directJointDensities(model);
  // These bounds keep the case meaningful: the reference must be non-zero to be usable, yet far
  // below ordinary densities. At 21 the first cluster's density is near 1e-96.
  ASSERT_GT(F.minCoeff(), 0.0);
  ASSERT_LT(F.maxCoeff(), 1e-70);
  const double expectedLoglik = testsupport::directLoglikelihood(F);
  model.computeLoglikelihood();
  EXPECT_NEAR(model.loglikelihood, expectedLoglik, 1e-12 * std::abs(expectedLoglik));
  model.eStep();
  EXPECT_LT((model.tik - testsupport::directPosteriors(F)).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(EStep, FarCurveKeepsFinitePosteriorsWhenEveryDensityUnderflows) {
  // Cluster means 0 and 1, unit variances. At +-100 the direct products are 0
  // in both clusters; the log-ratio of the clusters is exactly 99.5 at 100
  // (for cluster 2) and 100.5 at -100 (for cluster 1).
  const std::vector<double> x = {0.3, 100.0, -100.0};
  const MatrixXd s = column(x);
  Model model = handSetModel({{0.5, s, {0.0}, {1.0}}, {0.5, s, {1.0}, {1.0}}}, 3);
  const MatrixXd F = testsupport::directJointDensities(model);
  // Confirms that the direct route fails here: exp(-4900.5) is already far below the smallest
  // double. With a row sum of 0 no posterior can be formed, so only row 0 is compared with the
  // direct result further down.
  ASSERT_EQ(F.row(1).sum(), 0.0);
  ASSERT_EQ(F.row(2).sum(), 0.0);

  model.computeLoglikelihood();
  double expectedLoglik = 0.0;
  for (double xi : x)
    expectedLoglik += std::log(0.5) + testsupport::logSumExp({testsupport::logNormal(xi, 0.0, 1.0),
                                                              testsupport::logNormal(xi, 1.0, 1.0)});
  EXPECT_TRUE(std::isfinite(model.loglikelihood));
  EXPECT_NEAR(model.loglikelihood, expectedLoglik, 1e-12 * std::abs(expectedLoglik));

  model.eStep();
  expectRowsAreDistributions(model.tik);
  EXPECT_LT((model.tik.row(0) - testsupport::directPosteriors(F).row(0)).cwiseAbs().maxCoeff(),
            1e-14);
  // The less likely cluster's posterior is exp(-d) / (1 + exp(-d)) for a log-ratio d; at d = 99.5
  // it is about 6e-44. The tolerances are relative, because an absolute one would also accept a
  // posterior rounded to 0.
  const double small1 = std::exp(-99.5) / (1.0 + std::exp(-99.5));
  const double small2 = std::exp(-100.5) / (1.0 + std::exp(-100.5));
  EXPECT_NEAR(model.tik(1, 0), small1, 1e-12 * small1);
  EXPECT_NEAR(model.tik(2, 1), small2, 1e-12 * small2);
  model.mapClassification();
  EXPECT_EQ(model.cls, (Eigen::VectorXi(3) << 1, 2, 1).finished());
  EXPECT_FALSE(model.empty);
}

TEST(EStep, TinyVariancesKeepFinitePosteriorsWhenDensitiesOverflow) {
  // Four components per cluster with variances 1e-200 (cluster 1) and 1e-202
  // (cluster 2): the direct products overflow in both clusters at both
  // curves. The first curve sits on cluster 2's means, the second on cluster
  // 1's; the posteriors follow the larger log-density, not the first cluster
  // that overflows.
  const double offset = 1e-100;
  MatrixXd s(2, 4);
  s.row(0).setConstant(offset);
  s.row(1).setZero();
  Model model = handSetModel({{0.5, s, {0, 0, 0, 0}, {1e-200, 1e-200, 1e-200, 1e-200}},
                              {0.5, s, {offset, offset, offset, offset},
                               {1e-202, 1e-202, 1e-202, 1e-202}}},
                             2);
  // With infinite products a direct posterior would be infinity over infinity, so the expected
  // values below are built from logarithms.
  const MatrixXd F = testsupport::directJointDensities(model);
  ASSERT_TRUE(std::isinf(F(0, 0)) && std::isinf(F(0, 1)) && std::isinf(F(1, 0)) &&
              std::isinf(F(1, 1)));

  std::vector<std::vector<double>> logJoint(2, std::vector<double>(2));
  // The four components are identical, so one log-density times 4 gives the joint. At curve 0,
  // cluster 1 lies one standard deviation off in each, which costs 2, and its tenfold wider
  // deviation costs 4 ln 10 = 9.21. The gap of 11.21 gives it a posterior of about 1.35e-5.
  for (int i = 0; i < 2; ++i) {
    logJoint[i][0] = std::log(0.5) + 4 * testsupport::logNormal(s(i, 0), 0.0, 1e-200);
    logJoint[i][1] = std::log(0.5) + 4 * testsupport::logNormal(s(i, 0), offset, 1e-202);
  }
  model.computeLoglikelihood();
  const double expectedLoglik =
      testsupport::logSumExp(logJoint[0]) + testsupport::logSumExp(logJoint[1]);
  EXPECT_NEAR(model.loglikelihood, expectedLoglik, 1e-12 * std::abs(expectedLoglik));

  model.eStep();
  expectRowsAreDistributions(model.tik);
  for (int i = 0; i < 2; ++i) {
    // Each posterior has its own formula. Taking 1 - expected0 at curve 1 would give 0, although
    // cluster 2 still has about exp(-190.8) there.
    const double expected0 = 1.0 / (1.0 + std::exp(logJoint[i][1] - logJoint[i][0]));
    const double expected1 = 1.0 / (1.0 + std::exp(logJoint[i][0] - logJoint[i][1]));
    EXPECT_NEAR(model.tik(i, 0), expected0, 1e-9 * expected0) << "curve " << i;
    EXPECT_NEAR(model.tik(i, 1), expected1, 1e-9 * expected1) << "curve " << i;
  }
  EXPECT_GT(model.tik(0, 0), 0.0);  // a genuine mixture, not a hard 0/1 row
  model.mapClassification();
  EXPECT_EQ(model.cls, (Eigen::VectorXi(2) << 2, 1).finished());
}

// One zero variance among a cluster's components is enough. The log-likelihood becomes minus
// infinity although cluster 1 has finite densities, while eStep gives cluster 2 a weight of
// exactly 0 and cluster 1 all of each curve. The empty flag is raised by eStep alone, without
// mapClassification.
TEST(EStep, ZeroVarianceRemovesTheClusterAndMarksTheModelEmpty) {
  const MatrixXd s = column({-0.5, 0.2, 1.4});
  MatrixXd two(3, 2);
  two << s, s;
  Model model = handSetModel({{0.5, s, {0.0}, {1.0}}, {0.5, two, {0.0, 0.0}, {1.0, 0.0}}}, 3);
  model.computeLoglikelihood();
  EXPECT_EQ(model.loglikelihood, negInf);
  model.eStep();
  EXPECT_EQ(model.tik.col(1), VectorXd::Zero(3));
  EXPECT_EQ(model.tik.col(0), VectorXd::Ones(3));
  EXPECT_TRUE(model.empty);
}

// A NaN score spoils only its own curve's row, but a NaN variance enters every curve's
// normalisation and spoils all rows. In both cases the log-likelihood is reported as minus
// infinity, not NaN, and the affected curves take label 1, since no comparison with NaN succeeds.
TEST(EStep, NotANumberGivesANaNRowLabelOneAndMinusInfinity) {
  struct NanCase {
    const char* name;
    bool inScore;  // else in a variance
  };
  for (const NanCase tc : {NanCase{"score", true}, NanCase{"variance", false}}) {
    MatrixXd s = column({-0.5, 0.2, 1.4});
    if (tc.inScore) s(1, 0) = notANumber;
    Model model = handSetModel({{0.5, s, {0.0}, {1.0}}, {0.5, s, {1.0}, {1.0}}}, 3);
    if (!tc.inScore) model.param.scoresVar(1, 0) = notANumber;
    model.computeLoglikelihood();
    EXPECT_EQ(model.loglikelihood, negInf) << tc.name;
    model.eStep();
    model.mapClassification();
    if (tc.inScore) {
      EXPECT_TRUE(model.tik.row(1).array().isNaN().all()) << tc.name;
      EXPECT_EQ(model.cls(1), 1) << tc.name;
      expectRowsAreDistributions(model.tik.row(0));
    } else {
      EXPECT_TRUE(model.tik.array().isNaN().all()) << tc.name;
      EXPECT_EQ(model.cls, Eigen::VectorXi::Ones(3)) << tc.name;
    }
  }
}
