// Log-likelihood and AIC, BIC, ICL on the larger-is-better scale.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "HandSetMixture.h"
#include "TestSupport.h"
#include "model/mixture/Model.h"

using Eigen::MatrixXd;
using Eigen::VectorXi;

namespace {

const double negInf = -std::numeric_limits<double>::infinity();

struct FormulaCase {
  std::vector<int> dims;  // K = dims.size()
  int n;
  double loglik;
  int nu;  // sum of dims + K - 1, worked out by hand
};

}  // namespace

// computeAic returns the parameter count nu and also stores model.aic, while computeBic stores
// model.bic. For dims 2, 1, 3 the count is 6 + 3 - 1 = 8, so AIC is 2(-123.4 - 8) = -262.8. With n
// = 1, log n is 0, which leaves BIC at 2L = -6 while AIC is -8.
TEST(Criteria, AicAndBicFormulas) {
  const FormulaCase cases[] = {{{2, 1, 3}, 10, -123.4, 8},
                               {{0}, 25, -7.5, 0},
                               {{0, 0}, 1, -3.0, 1},
                               {{4, 2}, 50, negInf, 7}};
  for (const auto& tc : cases) {
    const int K = static_cast<int>(tc.dims.size());
    Model model(MatrixXd::Zero(tc.n, 2), MatrixXd::Identity(2, 2), K, 0.2);
    model.param.dimensions = Eigen::Map<const VectorXi>(tc.dims.data(), K);
    model.loglikelihood = tc.loglik;
    EXPECT_EQ(model.computeAic(), tc.nu);
    model.computeBic();
    const double L = tc.loglik;
    EXPECT_DOUBLE_EQ(model.aic, 2.0 * (L - tc.nu)) << "K = " << K;
    EXPECT_DOUBLE_EQ(model.bic, 2.0 * L - tc.nu * std::log(static_cast<double>(tc.n))) << "K = " << K;
    // With no parameters to penalise, both criteria reduce to 2L and must agree exactly.
    if (tc.nu == 0) {
      EXPECT_EQ(model.aic, model.bic);
    }
  }
}

struct IclCase {
  const char* name;
  std::vector<double> tik;  // rows of K = 2
  std::vector<int> labels;
  double entropyTerm;  // sum over curves of ln tik(i, own label)
};

// ICL is BIC plus ln tik of the label each curve holds in zik. For oneSoftRow, nu = 3 and n = 3
// give BIC = -20 - 3 ln 3 = -23.296, and ln 0.8 = -0.223 brings ICL to -23.519. A zero posterior
// for the other label must add nothing, not a NaN.
TEST(Criteria, IclAddsTheLogPosteriorOfEachOwnLabel) {
  const IclCase cases[] = {
      {"oneSoftRow", {0.8, 0.2, 0.0, 1.0, 1.0, 0.0}, {1, 2, 1}, std::log(0.8)},
      {"oneHot", {1.0, 0.0, 0.0, 1.0, 1.0, 0.0}, {1, 2, 1}, 0.0},
      {"evenRow", {0.5, 0.5, 0.0, 1.0, 0.3, 0.7}, {1, 2, 2}, std::log(0.5) + std::log(0.7)},
      {"zeroForTheOwnLabel", {0.0, 1.0, 0.0, 1.0, 1.0, 0.0}, {1, 2, 1}, negInf}};
  for (const auto& tc : cases) {
    const int n = static_cast<int>(tc.labels.size());
    Model model(MatrixXd::Zero(n, 2), MatrixXd::Identity(2, 2), 2, 0.2);
    model.param.dimensions << 1, 1;
    model.loglikelihood = -10.0;
    // The cases list tik curve by curve, so the map must be row-major; Eigen's default column
    // order would mix the curves.
    model.tik = Eigen::Map<const Eigen::Matrix<double, -1, -1, Eigen::RowMajor>>(tc.tik.data(), n, 2);
    model.zik = Eigen::MatrixXi::Zero(n, 2);
    for (int i = 0; i < n; ++i) model.zik(i, tc.labels[i] - 1) = 1;
    model.bic = 12345.0;  // stale: computeIcl refreshes it
    model.computeIcl();
    const double bic = 2.0 * -10.0 - 3.0 * std::log(static_cast<double>(n));
    EXPECT_DOUBLE_EQ(model.bic, bic) << tc.name;
    // Infinite values are compared exactly, because the difference of two equal infinities is NaN
    // and fits no tolerance.
    if (std::isinf(tc.entropyTerm))
      EXPECT_EQ(model.icl, negInf) << tc.name;
    else if (tc.entropyTerm == 0.0)
      EXPECT_EQ(model.icl, model.bic) << tc.name;
    else
      EXPECT_NEAR(model.icl, bic + tc.entropyTerm, 1e-12) << tc.name;
  }
}

// With no score columns the product of densities is empty and equals 1, so a curve contributes
// just the log of the summed proportions. That sum need not be 1: 0.2 + 0.3 over 5 curves gives 5
// ln 0.5 = -3.466.
TEST(Loglikelihood, WithoutComponentsItIsNTimesTheLogOfTheProportionsSum) {
  struct Case {
    std::vector<double> proportions;
    int n;
  };
  for (const Case& tc : {Case{{0.3, 0.7}, 7}, Case{{0.2, 0.3}, 5}, Case{{0.1, 0.1, 0.1}, 4},
                         Case{{1.0}, 3}}) {
    std::vector<testsupport::HandSetCluster> clusters;
    double sum = 0.0;
    for (double p : tc.proportions) {
      clusters.push_back({p, MatrixXd(tc.n, 0), {}, {}});
      sum += p;
    }
    Model model = testsupport::handSetModel(clusters, tc.n);
    model.computeLoglikelihood();
    EXPECT_NEAR(model.loglikelihood, tc.n * std::log(sum), 1e-14 * tc.n) << "n = " << tc.n;
  }
}

TEST(Loglikelihood, NoCurvesGiveZero) {
  Model model = testsupport::handSetModel(
      {{0.5, MatrixXd(0, 1), {0.0}, {1.0}}, {0.5, MatrixXd(0, 1), {1.0}, {1.0}}}, 0);
  model.computeLoglikelihood();
  EXPECT_EQ(model.loglikelihood, 0.0);
}

TEST(Loglikelihood, RepeatedCallsAgreeAndIgnoreThePreviousValue) {
  std::mt19937 engine(51);
  testsupport::SeededSource source(51);
  Model model(testsupport::randomMatrix(40, 5, engine), testsupport::randomGram(5, engine), 3, 0.2);
  testsupport::startAndIterate(model, source);
  const double first = model.loglikelihood;
  // Minus infinity equals itself, so without this check the comparisons below could pass on a
  // degenerate fit.
  ASSERT_TRUE(std::isfinite(first));
  model.computeLoglikelihood();
  EXPECT_EQ(model.loglikelihood, first);
  model.loglikelihood = 42.0;
  model.computeLoglikelihood();
  EXPECT_EQ(model.loglikelihood, first);
}
