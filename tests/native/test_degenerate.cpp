// The degenerate rules (model/rules/Degenerate.h) at their bounds, against hand
// counts of the clusters' weights, and the stopping rule's reasons.

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "model/rules/Degenerate.h"
#include "model/mixture/Model.h"
#include "model/scoring/ScoringChoice.h"
#include "model/rules/StoppingRule.h"
#include "model/projection/ProjectionScoring.h"

using Eigen::MatrixXd;

namespace {

// n curves, the first `inSecond` of them in cluster 2, the others in cluster 1.
MatrixXd twoClusters(int n, int inSecond) {
  MatrixXd tik = MatrixXd::Zero(n, 2);
  tik.col(0).setOnes();
  for (int i = 0; i < inSecond; ++i) {
    tik(i, 0) = 0.0;
    tik(i, 1) = 1.0;
  }
  return tik;
}

// The refusals of one M-step of the projection scoring of `form` from tik.
std::vector<DegenerateCluster> refusalsAfterMStep(const MatrixXd& X, const ProjectionForm& form,
                                                  const MatrixXd& tik, const Eigen::VectorXi* fixed) {
  Model model(X, MatrixXd::Identity(X.cols(), X.cols()), 2, 0.2);
  model.scoring = makeScoring(ScoringRule::projection, model, form);
  model.tik = tik;
  if (fixed != nullptr)
    model.mStepFixedDimension(*fixed);
  else
    model.mStep(false);
  return model.scoring->refusedClusters();
}

}  // namespace

// In r = 6 dimensions a cluster with its own residual is refused at a weight
// of 6 curves, by the rule r + 1, and not at 7; a common residual lifts it.
TEST(Degenerate, AnOwnResidualIsRefusedBelowRPlusOneCurvesSayingWhichCluster) {
  std::mt19937 engine(9);
  const MatrixXd X = testsupport::randomMatrix(30, 6, engine);
  const std::vector<DegenerateCluster> six = refusalsAfterMStep(X, ProjectionForm{false, 1.0}, twoClusters(30, 6), nullptr);
  ASSERT_EQ(six.size(), 1u);
  EXPECT_EQ(six[0].cluster, 2);
  EXPECT_EQ(six[0].rule, DegenerateRule::ownResidual);
  EXPECT_NEAR(six[0].weight, 6.0, 1e-12);
  EXPECT_EQ(six[0].need, 7.0);
  EXPECT_EQ(degenerateReason(six[0]),
            "cluster 2 holds a weight of 6 curves, fewer than the r + 1 = 7 that a residual variance of "
            "its own needs in the r = 6 dimensions of its space");
  EXPECT_TRUE(refusalsAfterMStep(X, ProjectionForm{false, 1.0}, twoClusters(30, 7), nullptr).empty());
  EXPECT_TRUE(refusalsAfterMStep(X, ProjectionForm{true, 1.0}, twoClusters(30, 6), nullptr).empty());
}

// A common covariance of d = 5 directions over K = 2 clusters needs a pooled
// weight of K + d + 1 = 8: 8 curves pass, 7 are refused for all clusters.
TEST(Degenerate, ACommonCovarianceIsRefusedBelowKPlusDPlusOnePooledCurves) {
  std::mt19937 engine(4);
  ProjectionForm form;
  form.commonCovariance = true;
  const Eigen::VectorXi fixed = Eigen::VectorXi::Constant(2, 5);
  for (int n : {7, 8}) {
    const MatrixXd X = testsupport::randomMatrix(n, 6, engine);
    const std::vector<DegenerateCluster> refused = refusalsAfterMStep(X, form, twoClusters(n, 3), &fixed);
    if (n == 8) {
      EXPECT_TRUE(refused.empty());
      continue;
    }
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].cluster, 0);
    EXPECT_EQ(refused[0].rule, DegenerateRule::pooledCovariance);
    EXPECT_NEAR(refused[0].weight, 7.0, 1e-12);
    EXPECT_EQ(refused[0].need, 8.0);
  }
}

// The flags of a finished fit, from the posteriors' column sums: below d + 2
// (below 2 for a mean alone), a weight at the bound, or short of it by
// rounding, is not flagged.
TEST(Degenerate, AFinishedFitFlagsTheClustersBelowTheirDimensionPlusTwo) {
  MatrixXd tik(4, 3);
  tik << 1.0, 0.5, 0.0,
         1.0, 0.5, 0.0,
         1.0, 0.0, 1.0,
         0.0, 0.5, 1.0 - 1e-10;
  // weights 3, 1.5, 2 - 1e-10
  struct Case {
    const char* name;
    Eigen::VectorXi dimensions;
    bool meanOnly;
    std::vector<int> clusters;
    DegenerateRule rule;
  };
  const std::vector<Case> cases = {
      {"d = 1 0 0", Eigen::Vector3i(1, 0, 0), false, {2}, DegenerateRule::dimensionPlusTwo},
      {"d = 2 0 1", Eigen::Vector3i(2, 0, 1), false, {1, 2, 3}, DegenerateRule::dimensionPlusTwo},
      {"a mean alone", Eigen::Vector3i(4, 4, 4), true, {2}, DegenerateRule::twoCurves},
  };
  for (const Case& c : cases) {
    const std::vector<DegenerateCluster> flagged = flaggedClusters(tik, c.dimensions, c.meanOnly);
    ASSERT_EQ(flagged.size(), c.clusters.size()) << c.name;
    for (std::size_t j = 0; j < flagged.size(); ++j) {
      EXPECT_EQ(flagged[j].cluster, c.clusters[j]) << c.name;
      EXPECT_EQ(flagged[j].rule, c.rule) << c.name;
    }
  }
  EXPECT_EQ(degenerateReason(flaggedClusters(tik, Eigen::Vector3i(1, 0, 0), false)[0]),
            "cluster 2 holds a weight of 1.5 curves, below its dimension + 2 = 2");
  EXPECT_EQ(degenerateReason(flaggedClusters(tik, Eigen::Vector3i(0, 0, 0), true)[0]),
            "cluster 2 holds a weight of 1.5 curves, below 2");
}

TEST(StoppingRule, EndsAtItsToleranceAndSaysWhy) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double epsilon;
    bool relative;
    double current, previous;
    bool ends;
    StopReason reason;
  };
  const std::vector<Case> cases = {
      {1.0, false, -10.0, -11.0, true, StopReason::converged},    // a change of exactly epsilon
      {1.0, false, -10.0, -11.5, false, StopReason::converged},
      {0.1, true, -10.0, -11.0, true, StopReason::converged},     // 0.1 |L| = 1
      {0.1, true, -10.0, -11.5, false, StopReason::converged},
      {1.0, false, -inf, -inf, true, StopReason::notFinite},      // no change that is a number
      {1.0, false, -10.0, -inf, false, StopReason::converged},
  };
  for (const Case& c : cases) {
    const StoppingRule rule{c.epsilon, c.relative};
    EXPECT_EQ(rule.ends(c.current, c.previous), c.ends) << c.current << " after " << c.previous;
    if (c.ends) {
      EXPECT_EQ(rule.reason(c.current, c.previous), c.reason);
    }
  }
  const StoppingRule relative{1.0, true};
  EXPECT_STREQ(relative.name(), "relative");
  EXPECT_STREQ(stopReasonName(StopReason::iterationLimit), "iterationLimit");
}
