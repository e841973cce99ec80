// The dimension rules side by side, and the joint choice of the d_k with one
// residual variance common to all clusters.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "model/pca/DimensionChoice.h"

namespace {

// Scree gaps of smooth: 90, 9, 0.9, 0.09, so the scree test stops at 1; the
// likelihood gains 25 x 1.107 = 27.7 from d = 3 to 4 for 2 parameters, and
// takes 4. The flat spectrum's gaps are all 0.05: the scree test keeps 4 of
// 5, the likelihood none.
const Eigen::VectorXd smooth = (Eigen::VectorXd(5) << 100, 10, 1, 0.1, 0.01).finished();
const Eigen::VectorXd flat = (Eigen::VectorXd(5) << 1.1, 1.05, 1, 0.95, 0.9).finished();

struct ChoiceCase {
  const char* name;
  const Eigen::VectorXd* values;
  double weight;
  DimensionRule rule;
  int floor;
  int fixed;
  int expected;
};

const ChoiceCase choiceCases[] = {
    {"smoothScree", &smooth, 50, DimensionRule::scree, 0, -1, 1},
    {"smoothLikelihood", &smooth, 50, DimensionRule::likelihood, 0, -1, 4},
    {"smoothBelowScree", &smooth, 50, DimensionRule::likelihoodBelowScree, 0, -1, 1},
    {"flatScree", &flat, 100, DimensionRule::scree, 0, -1, 4},
    {"flatLikelihood", &flat, 100, DimensionRule::likelihood, 0, -1, 0},
    {"flatBelowScree", &flat, 100, DimensionRule::likelihoodBelowScree, 0, -1, 0},
    // The no-decrease floor lifts the scree cap too.
    {"floorScree", &smooth, 50, DimensionRule::scree, 3, -1, 3},
    {"floorBelowScree", &smooth, 50, DimensionRule::likelihoodBelowScree, 3, -1, 3},
    {"floorLikelihoodFlat", &flat, 100, DimensionRule::likelihood, 2, -1, 2},
    {"fixed", &flat, 100, DimensionRule::likelihood, 0, 2, 2},
    {"fixedAboveRankIsCapped", &smooth, 50, DimensionRule::scree, 0, 9, 4},
};

}  // namespace

class DimensionChoiceRules : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DimensionChoiceRules, ChoosesTheDimension) {
  const ChoiceCase& tc = GetParam();
  DimensionChoice choice;
  choice.rule = tc.rule;
  choice.logPenalty = std::log(tc.weight);
  choice.floor = tc.floor;
  choice.fixed = tc.fixed;
  EXPECT_EQ(chooseDimension(*tc.values, tc.weight, choice), tc.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DimensionChoiceRules, ::testing::ValuesIn(choiceCases),
                         [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

// A signal cluster (5, 0.1, 0.1, 0.1, 0.1) and a noise cluster (flat), 50
// curves each, log 100. Alone they take d = 1 and 0, which pools b =
// (50 x 0.4 + 50 x 5) / (50 x 4 + 50 x 5) = 0.6. Against that b the signal's
// tail of 0.1 would add likelihood (25 (1/6 - 1 + log 6) = 24 for at most 4
// parameters, 9.2), but directions thinner than the common residual are not
// kept (the M-step's leading eigenvectors would not be its maximiser), so
// d = (1, 0) and b = 0.6 are the fixed point.
TEST(CommonResidualDimensions, AlternatesToTheFixedPoint) {
  const std::vector<Eigen::VectorXd> values = {
      (Eigen::VectorXd(5) << 5, 0.1, 0.1, 0.1, 0.1).finished(), flat, Eigen::VectorXd::Zero(5)};
  const std::vector<double> weights = {50, 50, 0};
  DimensionChoice choice;
  choice.rule = DimensionRule::likelihood;
  choice.logPenalty = std::log(100.0);
  const CommonResidualDimensions out = commonResidualDimensions(values, weights, choice);
  EXPECT_EQ(out.dimensions, Eigen::Vector3i(1, 0, 0));
  EXPECT_NEAR(out.residualVar, 0.6, 1e-12);
  for (int k = 0; k < 2; ++k)
    EXPECT_EQ(chooseDimension(values[k], weights[k], choice, out.residualVar), out.dimensions(k));

  // The scree test does not look at b: each cluster keeps its own choice.
  choice.rule = DimensionRule::scree;
  const CommonResidualDimensions scree = commonResidualDimensions(values, weights, choice);
  EXPECT_EQ(scree.dimensions, Eigen::Vector3i(1, 4, 0));
  EXPECT_NEAR(scree.residualVar, (50 * 0.4 + 50 * 0.9) / (50 * 4 + 50 * 1.0), 1e-12);

  EXPECT_THROW(commonResidualDimensions(values, {50, 50}, choice), std::invalid_argument);
}
