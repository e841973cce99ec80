// Whitening and the projection scoring's M-step on small hand-checkable data.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "TestSupport.h"
#include "model/mixture/Model.h"
#include "model/scoring/ScoringChoice.h"
#include "model/pca/Whitening.h"
#include "model/projection/ProjectionScoring.h"

using Eigen::MatrixXd;

namespace {
// The model's scoring: the projection scoring of `form` on its curves.
void useProjection(Model& model, const ProjectionForm& form = ProjectionForm()) {
  model.scoring = makeScoring(ScoringRule::projection, model, form);
}
}  // namespace

TEST(Whitening, InnerProductsAreKeptAndARedundantBasisLosesItsNullDirection) {
  std::mt19937 engine(3);
  const MatrixXd X = testsupport::randomMatrix(12, 5, engine);
  MatrixXd F = testsupport::randomMatrix(5, 4, engine);  // rank 4: W singular
  const MatrixXd W = F * F.transpose();
  const auto white = whitenCurves(X, W);
  EXPECT_EQ(white->rank, 4);
  // The coordinates are about the curves' mean.
  const MatrixXd z = white->coordinates.rowwise() + white->centre.transpose();
  EXPECT_LT((z * z.transpose() - X * W * X.transpose()).cwiseAbs().maxCoeff(), 1e-10);
  EXPECT_LT(white->coordinates.colwise().sum().cwiseAbs().maxCoeff(), 1e-12);
  // The dual factor maps whitened directions back to functions: W D = L.
  EXPECT_LT((W * white->dualFactor - white->factor).cwiseAbs().maxCoeff(), 1e-10);
}

TEST(ProjectionScoring, CommonResidualIsOneVarianceAndCountsOneParameter) {
  std::mt19937 engine(5);
  MatrixXd X = testsupport::randomMatrix(60, 6, engine);
  X.topRows(30).array() += 3.0;
  for (bool common : {false, true}) {
    Model model(X, MatrixXd::Identity(6, 6), 2, 0.2);
    useProjection(model, ProjectionForm{common, 1.0});
    model.tik = MatrixXd::Zero(60, 2);
    model.tik.topRows(30).col(0).setOnes();
    model.tik.bottomRows(30).col(1).setOnes();
    Eigen::VectorXi dims(2);
    dims << 1, 2;
    model.mStepFixedDimension(dims);
    const double b0 = model.param.residualVar(0), b1 = model.param.residualVar(1);
    EXPECT_GT(b0, 0.0);
    if (common) EXPECT_DOUBLE_EQ(b0, b1);
    else EXPECT_NE(b0, b1);
    // (K - 1) + K p + sum_k [d (p - (d + 1) / 2) + d] + residual variances
    const int expected = 1 + 12 + (1 * 6 - 1 + 1) + (2 * 6 - 3 + 2) + (common ? 1 : 2);
    EXPECT_EQ(model.scoring->parameterCount(model), expected);
  }
}

TEST(ProjectionScoring, AClusterOfOneCurveIsDegenerate) {
  std::mt19937 engine(8);
  const MatrixXd X = testsupport::randomMatrix(10, 4, engine);
  Model model(X, MatrixXd::Identity(4, 4), 2, 0.2);
  useProjection(model);
  model.tik = MatrixXd::Zero(10, 2);
  model.tik.col(0).setOnes();
  model.tik(9, 0) = 0.0;
  model.tik(9, 1) = 1.0;
  model.mStep(false);
  EXPECT_EQ(model.param.residualVar(1), 0.0);
  model.eStep();
  EXPECT_TRUE(model.empty);
  model.computeLoglikelihood();
  EXPECT_EQ(model.loglikelihood, -std::numeric_limits<double>::infinity());
}

// With its own residual variance a cluster needs more curves than the
// dimensions it lives in; sharing the residual variance lifts that limit.
TEST(ProjectionScoring, AClusterOfFewerCurvesThanDimensionsNeedsACommonResidual) {
  std::mt19937 engine(9);
  const MatrixXd X = testsupport::randomMatrix(30, 6, engine);
  for (bool common : {false, true}) {
    Model model(X, MatrixXd::Identity(6, 6), 2, 0.2);
    useProjection(model, ProjectionForm{common, 1.0});
    model.tik = MatrixXd::Zero(30, 2);
    model.tik.col(0).setOnes();
    for (int i = 0; i < 5; ++i) {  // 5 curves in 6 dimensions
      model.tik(i, 0) = 0.0;
      model.tik(i, 1) = 1.0;
    }
    model.mStep(false);
    model.eStep();
    EXPECT_EQ(model.empty, !common);
  }
}

// The bound itself: in r = 6 dimensions a cluster with its own residual
// variance is degenerate with a weight of r curves, and has a density from
// r + 1 on.
TEST(ProjectionScoring, AClusterWithItsOwnResidualNeedsOneCurveMoreThanItsDimensions) {
  std::mt19937 engine(9);
  const MatrixXd X = testsupport::randomMatrix(30, 6, engine);
  for (int curves : {6, 7}) {
    Model model(X, MatrixXd::Identity(6, 6), 2, 0.2);
    useProjection(model, ProjectionForm{false, 1.0});
    model.tik = MatrixXd::Zero(30, 2);
    model.tik.col(0).setOnes();
    for (int i = 0; i < curves; ++i) {
      model.tik(i, 0) = 0.0;
      model.tik(i, 1) = 1.0;
    }
    model.mStep(false);
    EXPECT_EQ(model.param.residualVar(1) > 0.0, curves == 7) << curves << " curves";
    model.eStep();
    EXPECT_EQ(model.empty, curves == 6) << curves << " curves";
  }
}

namespace {

// Three groups of curves in a correlated basis, several blocks of rows.
struct ProjectionFixture {
  MatrixXd X, W;
  ProjectionFixture() {
    std::mt19937 engine(9);
    X = testsupport::randomMatrix(3000, 6, engine);
    for (int i = 0; i < X.rows(); ++i) X.row(i).array() += 2.0 * (i % 3);
    W = testsupport::randomGram(6, engine);
  }
};

// A projection model viewing X, after a random start and `iterations` EM iterations.
Model iterated(const ProjectionFixture& f, int threads, double subspace, bool common, int iterations) {
  Model model(Eigen::Map<const MatrixXd>(f.X.data(), f.X.rows(), f.X.cols()), f.W, 3, 0.2);
  model.threads = threads;
  useProjection(model, ProjectionForm{common, subspace});
  testsupport::SeededSource source(10);
  testsupport::startAndIterate(model, source, iterations);
  model.randomSource = nullptr;
  return model;
}

}  // namespace

// The passes merge their blocks in block order whatever the threads: the
// same numbers, not merely close ones.
TEST(ProjectionScoring, AnyThreadCountGivesTheSameFit) {
  const testsupport::ThreadsOnSmallPasses threaded;
  const ProjectionFixture f;
  for (double subspace : {1.0, 0.8}) {
    for (bool common : {false, true}) {
      const Model one = iterated(f, 1, subspace, common, 4);
      ASSERT_TRUE(std::isfinite(one.loglikelihood));
      for (int threads : {2, 5}) {
        const Model many = iterated(f, threads, subspace, common, 4);
        EXPECT_EQ(many.loglikelihood, one.loglikelihood) << threads << " threads";
        EXPECT_EQ(many.tik, one.tik) << threads << " threads";
        EXPECT_EQ(many.cls, one.cls) << threads << " threads";
        EXPECT_EQ(many.param.dimensions, one.param.dimensions) << threads << " threads";
        EXPECT_EQ(many.param.means, one.param.means) << threads << " threads";
        EXPECT_EQ(many.param.scoresVar, one.param.scoresVar) << threads << " threads";
        EXPECT_EQ(many.param.residualVar, one.param.residualVar) << threads << " threads";
      }
    }
  }
}

// The M-step after an E-step takes the moments its pass accumulated; a copy
// of the model, without the scoring's caches, computes them in a pass of its
// own: the same fit, to the last bit.
TEST(ProjectionScoring, TheMStepGivesTheSameFitWithAndWithoutTheEStepsCache) {
  const ProjectionFixture f;
  Model model = iterated(f, 1, 1.0, false, 3);
  Model copy(model);
  model.mStep(false);
  copy.mStep(false);
  EXPECT_EQ(copy.param.means, model.param.means);
  EXPECT_EQ(copy.param.scoresVar, model.param.scoresVar);
  EXPECT_EQ(copy.param.residualVar, model.param.residualVar);
  EXPECT_EQ(copy.param.proportions, model.param.proportions);
}

// The same over several runs of blocks shared among threads, each run's
// moments accumulated by whichever thread computed its posteriors.
TEST(ProjectionScoring, TheEStepsMomentsOverManyRunsAreTheMStepsOwn) {
  const testsupport::ThreadsOnSmallPasses threaded;
  std::mt19937 engine(21);
  MatrixXd X = testsupport::randomMatrix(3 * 4096 + 100, 5, engine);
  for (int i = 0; i < X.rows(); ++i) X.row(i).array() += 3.0 * (i % 3);
  const MatrixXd W = testsupport::randomGram(5, engine);
  for (int threads : {1, 3}) {
    Model model(Eigen::Map<const MatrixXd>(X.data(), X.rows(), X.cols()), W, 3, 0.2);
    model.threads = threads;
    useProjection(model);
    testsupport::SeededSource source(4);
    testsupport::startAndIterate(model, source, 2);
    Model copy(model);
    model.mStep(false);
    copy.mStep(false);
    EXPECT_EQ(copy.param.coordinateMeans, model.param.coordinateMeans) << threads << " threads";
    EXPECT_EQ(copy.param.scoresVar, model.param.scoresVar) << threads << " threads";
    EXPECT_EQ(copy.param.residualVar, model.param.residualVar) << threads << " threads";
    EXPECT_EQ(copy.param.proportions, model.param.proportions) << threads << " threads";
  }
}

// After an E-step the log-likelihood comes from its normalisers; without
// one (a new start, a restored state) from the densities. Both are
// log sum_k pi_k f_k with the proportions refreshed from the posteriors.
TEST(ProjectionScoring, TheLoglikelihoodAfterAnEStepIsTheDirectOne) {
  const ProjectionFixture f;
  for (double subspace : {1.0, 0.8}) {
    Model model = iterated(f, 1, subspace, false, 3);
    const double fromEStep = model.loglikelihood;
    ASSERT_TRUE(std::isfinite(fromEStep));
    model.scoring->posteriorsChanged();
    model.computeLoglikelihood();
    EXPECT_NEAR(model.loglikelihood, fromEStep, 1e-12 * std::abs(fromEStep)) << subspace;
  }
}
