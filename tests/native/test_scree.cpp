// Scree-test choice of a cluster's dimension from its eigenvalues.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/mixture/Model.h"

namespace {

// Every comparison with NaN is false, so as a threshold it lets no candidate dimension pass and
// the choice falls back to the number of gaps.
const double notANumber = std::numeric_limits<double>::quiet_NaN();

struct ScreeCase {
  const char* name;
  std::vector<double> values;
  double thd;
  // The smallest c whose later gaps all lie strictly below thd times the largest gap, or N - 1 if
  // there is none. For the worked example at 0.2 the bound is 0.2 * 5 = 1: gap 2 is 4, gaps 3 and
  // 4 are 0.5 and 0.1, so c = 2.
  int expected;
};

// The eigenvalues are set directly, so their number need not match the two columns of the zero
// data. The 7s are sentinels that no case expects, which makes any write to a dimension visible.
Model modelWithValues(const std::vector<double>& values, double thd) {
  Model model(Eigen::MatrixXd::Zero(3, 2), Eigen::MatrixXd::Identity(2, 2), 3, thd);
  model.param.dimensions << 7, 7, 7;
  model.pca.values = Eigen::Map<const Eigen::VectorXd>(values.data(), values.size());
  return model;
}

}  // namespace

class Scree : public ::testing::TestWithParam<ScreeCase> {};

TEST_P(Scree, ChoosesTheDimension) {
  const ScreeCase& tc = GetParam();
  Model model = modelWithValues(tc.values, tc.thd);
  // Copied before the call, so that the last check compares against the values as they were.
  const Eigen::VectorXd values = model.pca.values;
  model.selectDimension(1);
  EXPECT_EQ(model.param.dimensions(1), tc.expected);
  // Only cluster 1 is written, and the eigenvalues are read, never changed.
  EXPECT_EQ(model.param.dimensions(0), 7);
  EXPECT_EQ(model.param.dimensions(2), 7);
  EXPECT_EQ(model.pca.values, values);
}

// Gaps of the worked example (10, 5, 1, 0.5, 0.4): 5, 4, 0.5, 0.1.
const ScreeCase screeCases[] = {
        ScreeCase{"workedExample", {10, 5, 1, 0.5, 0.4}, 0.2, 2},
        ScreeCase{"workedExampleLowThreshold", {10, 5, 1, 0.5, 0.4}, 0.05, 3},
        ScreeCase{"workedExampleZeroThreshold", {10, 5, 1, 0.5, 0.4}, 0.0, 4},
        ScreeCase{"negativeThreshold", {10, 5, 1, 0.5, 0.4}, -1.0, 4},
        ScreeCase{"thresholdAboveOne", {10, 5, 1, 0.5, 0.4}, 1.5, 1},
        ScreeCase{"nanThreshold", {10, 5, 1, 0.5, 0.4}, notANumber, 4},
        ScreeCase{"singleValue", {3}, 0.2, 0},
        ScreeCase{"twoValues", {3, 1}, 0.2, 1},
        ScreeCase{"twoValuesZeroThreshold", {3, 1}, 0.0, 1},
        ScreeCase{"twoValuesLargeThreshold", {3, 1}, 10.0, 1},
        // N = 3 tests c = 1 only: D(2) = 0.5 against thd * max(2, 0.5).
        ScreeCase{"threeValuesPass", {3, 1, 0.5}, 0.3, 1},
        ScreeCase{"threeValuesFail", {3, 1, 0.5}, 0.2, 2},
        ScreeCase{"threeValuesBoundIsStrict", {3, 1, 0.5}, 0.25, 2},
        ScreeCase{"allEqual", {2, 2, 2, 2}, 0.5, 3},
        // Clamped to 0 the last gap is 0.25, below thd * gmax = 0.25 + 5e-12;
        // unclamped it would be 0.25 + 1e-10 and the test would never pass.
        ScreeCase{"negativeRoundingCountsAsZero", {1, 0.5, 0.25, -1e-10}, 0.5 + 1e-11, 1}};

// The case name becomes part of the test's name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Cases, Scree, ::testing::ValuesIn(screeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Clusters are indexed from 0 but reported from 1, hence "cluster 2" for index 1.
TEST(Scree, NoEigenvalueIsAnErrorNamingTheCluster) {
  Model model = modelWithValues({}, 0.2);
  try {
    model.selectDimension(1);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("cluster 2"), std::string::npos) << message;
    EXPECT_NE(message.find("no principal component"), std::string::npos) << message;
    EXPECT_NE(message.find("weights"), std::string::npos) << message;
  }
  // The sentinel survives: the error comes before any dimension is written.
  EXPECT_EQ(model.param.dimensions(1), 7);
}
