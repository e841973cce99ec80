// The cluster-scoring interface: chosen when the model is made, carried by
// its copies, told when the posteriors change, and reporting its fit.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "TestSupport.h"
#include "model/mixture/ClusterCounts.h"
#include "model/mixture/Model.h"
#include "model/scoring/ScoringChoice.h"
#include "model/projection/ProjectionScoring.h"

using Eigen::MatrixXd;
using Eigen::VectorXi;

namespace {

// Two shifted groups of 400 curves (a few blocks of rows) in a correlated basis.
struct TwoGroups {
  MatrixXd X, W;
  TwoGroups() {
    std::mt19937 engine(21);
    X = testsupport::randomMatrix(1200, 5, engine);
    X.topRows(600).array() += 1.5;
    W = testsupport::randomGram(5, engine);
  }
};

Model projectionModel(const TwoGroups& g, const ProjectionForm& form = ProjectionForm()) {
  Model model(g.X, g.W, 2, 0.2);
  model.scoring = makeScoring(ScoringRule::projection, model, form);
  return model;
}

const ProjectionScoring& projectionOf(const IModel& model) {
  return dynamic_cast<const ProjectionScoring&>(*model.scoring);
}

// One EM iteration from the posteriors the model holds.
void iterate(IModel& model) {
  model.mStep(false);
  model.eStep();
  model.mapClassification();
  model.computeLoglikelihood();
}

// Soft posteriors that favour the true groups.
MatrixXd leaningPosteriors(int n, double lean) {
  MatrixXd tik(n, 2);
  for (int i = 0; i < n; ++i) {
    tik(i, 0) = i < n / 2 ? lean : 1.0 - lean;
    tik(i, 1) = 1.0 - tik(i, 0);
  }
  return tik;
}

}  // namespace

TEST(ClusterScoring, NamesSelectTheRule) {
  ScoringRule rule = ScoringRule::eigenvector;
  EXPECT_TRUE(scoringRuleNamed("projection", rule));
  EXPECT_EQ(rule, ScoringRule::projection);
  EXPECT_TRUE(scoringRuleNamed("eigenvector", rule));
  EXPECT_EQ(rule, ScoringRule::eigenvector);
  for (const std::string name : {"Projection", "", "pca"}) {
    EXPECT_FALSE(scoringRuleNamed(name, rule)) << name;
    EXPECT_EQ(rule, ScoringRule::eigenvector) << name;
  }
}

// The whitening is done when the scoring is made, before any step, and every
// copy of the model reads the same whitened curves rather than a copy.
TEST(ClusterScoring, TheProjectionScoringWhitensOnceAndCopiesShareTheCurves) {
  const TwoGroups g;
  Model model = projectionModel(g, ProjectionForm{false, 0.9});
  const WhitenedData& data = projectionOf(model).whitened();
  EXPECT_EQ(data.rank, 5);
  EXPECT_EQ(data.coordinates.rows(), 1200);
  model.tik = leaningPosteriors(1200, 0.8);
  iterate(model);

  const Model copied(model);
  Model assigned;
  assigned = model;
  Model store;
  store.copyFitState(model);
  for (const IModel* copy : {static_cast<const IModel*>(&copied), static_cast<const IModel*>(&assigned),
                             static_cast<const IModel*>(&store)}) {
    EXPECT_NE(copy->scoring.get(), model.scoring.get());
    EXPECT_EQ(&projectionOf(*copy).whitened(), &data);
    EXPECT_EQ(projectionOf(*copy).form().subspaceVariance, 0.9);
  }
}

// The log-likelihood reuses the last E-step's normalisers only while the
// posteriors are that E-step's: a new start, a restored state or copied
// posteriors must give the log-likelihood of the new posteriors.
TEST(ClusterScoring, NewPosteriorsAreNotScoredWithTheLastEStepsNormalisers) {
  const TwoGroups g;
  Model model = projectionModel(g);
  model.tik = leaningPosteriors(1200, 0.9);
  iterate(model);
  // Other proportions than the E-step's: the log-likelihood depends on the
  // posteriors only through them.
  MatrixXd other(1200, 2);
  other.col(0).setConstant(0.8);
  other.col(1).setConstant(0.2);

  Model reference(model);  // no cache: the log-likelihood from the densities
  reference.tik = other;
  reference.param.proportions = proportionsOf(other);
  reference.computeLoglikelihood();
  ASSERT_TRUE(std::isfinite(reference.loglikelihood));

  model.setTik(other);
  model.param.proportions = proportionsOf(other);
  model.computeLoglikelihood();
  EXPECT_NEAR(model.loglikelihood, reference.loglikelihood, 1e-9 * std::abs(reference.loglikelihood));

  Model store;
  store.copyFitState(reference);
  model.copyFitState(store);
  model.computeLoglikelihood();
  EXPECT_NEAR(model.loglikelihood, reference.loglikelihood, 1e-9 * std::abs(reference.loglikelihood));
}

// Counted by hand from the form: proportions K - 1, means K r, per cluster
// d (r - (d + 1) / 2) directions, d variances and its residual variance when
// d < r (or one for all), and a common subspace's q (p' - q) directions, its
// mean p' - q and the variance outside it; or its p' - q variances and the
// (p' - q)(p' - q - 1) / 2 angles of their directions.
TEST(ClusterScoring, ParameterCountsOfTheForms) {
  struct Case {
    const char* name;
    bool commonResidual;
    ProjectionSpace space;
    VectorXi dimensions;
    int expected;
  };
  const Case cases[] = {
      {"free", false, {6, 6}, (VectorXi(2) << 1, 2).finished(), 1 + 12 + (5 + 1 + 1) + (9 + 2 + 1)},
      {"common residual", true, {6, 6}, (VectorXi(2) << 1, 2).finished(), 1 + 12 + 6 + 11 + 1},
      {"whole space", false, {6, 6}, (VectorXi(2) << 6, 0).finished(), 1 + 12 + (15 + 6) + 1},
      {"common subspace", false, {6, 3}, (VectorXi(2) << 1, 3).finished(),
       1 + 6 + (9 + 3 + 1) + (2 + 1 + 1) + (3 + 3)},
      {"a variance per direction outside", false, {6, 3, 3}, (VectorXi(2) << 1, 3).finished(),
       1 + 6 + (9 + 3 + 3 + 3) + (2 + 1 + 1) + (3 + 3)},
      {"three clusters", true, {4, 4}, (VectorXi(3) << 0, 1, 2).finished(), 2 + 12 + 0 + 4 + 7 + 1},
  };
  for (const Case& c : cases) {
    const ProjectionForm form{c.commonResidual, 1.0};
    EXPECT_EQ(projectionParameterCount(form, c.space, static_cast<int>(c.dimensions.size()), c.dimensions),
              c.expected)
        << c.name;
  }
}

// The projection scoring reports its parameters at the caller's scale: the
// curves fitted at 2^-e have means 2^-e and variances 2^-2e times the
// caller's. The eigenvector scoring's variances are those of unit-norm
// scores and have no scale.
TEST(ClusterScoring, FittedParametersAreAtTheCallersScale) {
  const TwoGroups g;
  const int e = 3;
  Model model = projectionModel(g, ProjectionForm{true, 0.9});
  model.scaleExponent = e;
  model.tik = leaningPosteriors(1200, 0.9);
  iterate(model);
  const FittedParameters fitted = model.scoring->fittedParameters(model);
  ASSERT_TRUE(fitted.hasClusterModels);
  EXPECT_EQ(fitted.means, model.param.means * 8.0);
  EXPECT_EQ(fitted.scoresVar, model.param.scoresVar * 64.0);
  EXPECT_EQ(fitted.residualVar, model.param.residualVar * 64.0);
  EXPECT_EQ(fitted.priorProportions, model.param.priorProportions);
  ASSERT_TRUE(fitted.hasSubspace);
  EXPECT_EQ(fitted.outsideVar, projectionOf(model).whitened().outsideVariances * 64.0);
  EXPECT_EQ(fitted.outsideHarmonics.cols(), fitted.outsideVar.size());
  EXPECT_EQ(fitted.harmonics.size(), 2u);

  Model eigen(g.X, g.W, 2, 0.2);
  eigen.scaleExponent = e;
  eigen.tik = leaningPosteriors(1200, 0.9);
  iterate(eigen);
  const FittedParameters plain = eigen.scoring->fittedParameters(eigen);
  EXPECT_FALSE(plain.hasClusterModels);
  EXPECT_EQ(plain.scoresVar, eigen.param.scoresVar);
  EXPECT_EQ(plain.means.size(), 0);
}
