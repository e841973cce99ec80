// New curves scored under a projection fit without fitting: the fit's own
// posteriors on its curves, and far curves that change no other row.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "TestSupport.h"
#include "model/mixture/Model.h"
#include "model/scoring/ScoringChoice.h"
#include "model/projection/ProjectionPrediction.h"

using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

// Results for a batch of curves, one row each: tik has a column per cluster, and labels count
// clusters from 1, not 0.
struct Scored {
  MatrixXd tik;
  Eigen::VectorXi labels;
  VectorXd logDensity;
};

// Sizes the three outputs before the call, taking the number of clusters from the rows of
// fit.means. An exception from scoreNewCurves passes straight through, which the refusal tests
// below rely on.
Scored score(const MatrixXd& X, const MatrixXd& W, const ProjectionFitParameters& fit) {
  Scored out{MatrixXd(X.rows(), fit.means.rows()), Eigen::VectorXi(X.rows()), VectorXd(X.rows())};
  scoreNewCurves(X, W, fit, 1, out.tik, out.labels, out.logDensity);
  return out;
}

// Two groups in 6 dimensions, a non-diagonal Gram matrix; one M-step and one
// E-step from the true partition.
struct FittedCase {
  // tik holds the posteriors after the E-step, not the 0/1 partition the fit started from.
  MatrixXd X, W, tik;
  ProjectionFitParameters fit;
};

// The seed is fixed, so every call sees the same curves and Gram matrix and only share differs:
// 1.0 gives a fit without a common subspace, 0.8 one with it.
FittedCase fittedCase(double share) {
  std::mt19937 engine(11);
  FittedCase c;
  c.X = testsupport::randomMatrix(80, 6, engine);
  c.X.topRows(40).array() += 2.5;
  const MatrixXd F = testsupport::randomMatrix(6, 6, engine);
  // F F' / 6 is positive semidefinite, so adding the identity keeps every eigenvalue at 1 or more
  // and W is a valid Gram matrix.
  c.W = F * F.transpose() / 6.0 + MatrixXd::Identity(6, 6);
  Model model(c.X, c.W, 2, 0.2);
  model.scoring = makeScoring(ScoringRule::projection, model, ProjectionForm{false, share});
  model.tik = MatrixXd::Zero(80, 2);
  model.tik.topRows(40).col(0).setOnes();
  model.tik.bottomRows(40).col(1).setOnes();
  // Unequal dimensions give the clusters different numbers of harmonics, so a mix-up of the two
  // would show.
  Eigen::VectorXi dims(2);
  dims << 1, 2;
  model.mStepFixedDimension(dims);
  // The E-step replaces the partition in model.tik by posteriors under the parameters just
  // estimated. No M-step follows, so the tik and the parameters copied below belong together.
  model.eStep();
  c.tik = model.tik;
  const FittedParameters f = model.scoring->fittedParameters(model);
  c.fit.means = f.means;
  c.fit.harmonics = f.harmonics;
  c.fit.scoresVar = f.scoresVar;
  c.fit.residualVar = f.residualVar;
  c.fit.priorProportions = f.priorProportions;
  c.fit.dimensions = model.param.dimensions;
  // Without a subspace these four fields stay empty, and the size of subspace is what tells the
  // two kinds of fit apart.
  if (f.hasSubspace) {
    c.fit.subspace = f.subspace;
    c.fit.subspaceCentre = f.subspaceCentre;
    c.fit.outsideVar = f.outsideVar;
    c.fit.outsideHarmonics = f.outsideHarmonics;
  }
  return c;
}

}  // namespace

TEST(ProjectionPrediction, TheFitsCurvesGetTheFitsPosteriors) {
  for (double share : {1.0, 0.8}) {
    const FittedCase c = fittedCase(share);
    // Makes sure the loop really covers both kinds of fit.
    EXPECT_EQ(c.fit.subspace.size() > 0, share < 1.0);
    const Scored s = score(c.X, c.W, c.fit);
    EXPECT_LT((s.tik - c.tik).cwiseAbs().maxCoeff(), 1e-10) << "share " << share;
    for (Eigen::Index i = 0; i < c.X.rows(); ++i) {
      Eigen::Index best;
      s.tik.row(i).maxCoeff(&best);
      // maxCoeff gives a column index from 0, the labels start at 1.
      EXPECT_EQ(s.labels(i), best + 1);
    }
    EXPECT_TRUE(s.logDensity.allFinite());
  }
}

TEST(ProjectionPrediction, AFarCurveGetsItsNearestClusterAndChangesNoOtherRow) {
  for (double share : {1.0, 0.8}) {
    const FittedCase c = fittedCase(share);
    const Scored alone = score(c.X, c.W, c.fit);
    // Each factor leaves the curve finite but its squared distance beyond a double: 2^600 squared
    // is 2^1200, past the limit near 2^1024. The negative factor sends the curve the opposite way.
    for (double factor : {std::ldexp(1.0, 600), -std::ldexp(1.0, 900), 1e300}) {
      MatrixXd batch(c.X.rows() + 1, c.X.cols());
      // The far curve becomes row 5 of 81: rows 0 to 4 stay in place and the last 75 move down by
      // one, hence topRows(5) and bottomRows(75) below.
      batch << c.X.topRows(5), c.X.row(0) * factor, c.X.bottomRows(c.X.rows() - 5);
      const Scored s = score(batch, c.W, c.fit);
      EXPECT_TRUE(s.tik.allFinite());
      EXPECT_EQ(s.tik.row(5).sum(), 1.0);
      // A largest entry and a row sum of exactly 1 mean that one cluster takes the whole
      // posterior. Minus infinity would pass the next bound, NaN would not.
      EXPECT_EQ(s.tik.row(5).maxCoeff(), 1.0);
      EXPECT_LT(s.logDensity(5), -1e300);
      // the other rows as without it, up to the rounding of their place in
      // a group of rows
      EXPECT_LT((s.tik.topRows(5) - alone.tik.topRows(5)).cwiseAbs().maxCoeff(), 1e-14);
      EXPECT_LT((s.tik.bottomRows(75) - alone.tik.bottomRows(75)).cwiseAbs().maxCoeff(), 1e-14);
      EXPECT_LT(((s.logDensity.tail(75) - alone.logDensity.tail(75)).array() /
                 alone.logDensity.tail(75).array()).abs().maxCoeff(), 1e-14);
    }
  }
}

// Curves and means grow by 2^300 and variances by 2^600, so the scaled distances and posteriors
// stay as they were. Each of the 6 dimensions lowers the log density by 300 log 2, about 1248 in
// all. Powers of two add no rounding, and a plain product of two such variances would overflow.
TEST(ProjectionPrediction, AFitAtAnExtremeScaleScoresAsAtScaleOne) {
  const FittedCase c = fittedCase(1.0);
  const Scored base = score(c.X, c.W, c.fit);
  const int e2 = 300;
  ProjectionFitParameters s2 = c.fit;
  s2.means *= std::ldexp(1.0, e2);
  s2.scoresVar *= std::ldexp(1.0, 2 * e2);
  s2.residualVar *= std::ldexp(1.0, 2 * e2);
  const Scored s = score(c.X * std::ldexp(1.0, e2), c.W, s2);
  EXPECT_LT((s.tik - base.tik).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_LT((s.logDensity.array() - (base.logDensity.array() - 6.0 * e2 * std::log(2.0))).abs().maxCoeff(),
            1e-9);
}

TEST(ProjectionPrediction, ParametersOfTheWrongShapeAreRefused) {
  const FittedCase c = fittedCase(1.0);
  // Every case starts again from the good fit, so just one thing is wrong at a time: one residual
  // variance for two clusters, a dimension of 9 for curves of 6 coordinates, then means with 5
  // columns.
  ProjectionFitParameters bad = c.fit;
  bad.residualVar.resize(1);
  EXPECT_THROW(score(c.X, c.W, bad), std::invalid_argument);
  bad = c.fit;
  bad.dimensions(1) = 9;
  EXPECT_THROW(score(c.X, c.W, bad), std::invalid_argument);
  bad = c.fit;
  bad.means = MatrixXd::Zero(2, 5);
  EXPECT_THROW(score(c.X, c.W, bad), std::invalid_argument);
}

// Values of the right shape that no density can use: each refused with its
// name, never scored as NaN.
TEST(ProjectionPrediction, ParametersNoDensityCanUseAreRefused) {
  using Edit = void (*)(ProjectionFitParameters&);
  // The edits capture nothing, so they convert to plain function pointers. message is only a part
  // of the expected text.
  struct Case {
    const char* what;
    Edit edit;
    const char* message;
  };
  // Messages count clusters from 1, so scoresVar(1, 0) is reported as cluster 2. The proportions
  // -0.5 and 1.5 sum to 1, so a check of the sum alone would let them through. A mean at 1e200 is
  // finite, but its square is not.
  const Case cases[] = {
      {"NaN proportion", [](ProjectionFitParameters& f) { f.priorProportions(0, 0) = std::nan(""); },
       "priorProportions"},
      {"negative proportion", [](ProjectionFitParameters& f) { f.priorProportions << -0.5, 1.5; },
       "priorProportions"},
      {"zero proportions", [](ProjectionFitParameters& f) { f.priorProportions.setZero(); }, "priorProportions"},
      {"proportions summing to 5", [](ProjectionFitParameters& f) { f.priorProportions *= 5.0; },
       "sum to 1"},
      {"negative variance", [](ProjectionFitParameters& f) { f.scoresVar(1, 0) = -1.0; },
       "V of cluster 2 must be positive"},
      {"zero residual", [](ProjectionFitParameters& f) { f.residualVar(0) = 0.0; },
       "residualVar of cluster 1 must be positive"},
      {"infinite variance",
       [](ProjectionFitParameters& f) { f.scoresVar(0, 0) = std::numeric_limits<double>::infinity(); },
       "V of cluster 1 must be positive and finite"},
      {"mean at 1e308", [](ProjectionFitParameters& f) { f.means(0, 0) = 1e308; }, "too far apart"},
      {"mean at 1e200", [](ProjectionFitParameters& f) { f.means(0, 0) = 1e200; }, "too far apart"},
      {"NaN mean", [](ProjectionFitParameters& f) { f.means(1, 2) = std::nan(""); }, "means must be finite"},
      {"NaN harmonic", [](ProjectionFitParameters& f) { f.harmonics[1](0, 1) = std::nan(""); },
       "harmonics of cluster 2"},
  };
  const FittedCase c = fittedCase(1.0);
  for (const Case& k : cases) {
    ProjectionFitParameters bad = c.fit;
    k.edit(bad);
    try {
      score(c.X, c.W, bad);
      // Reached only if nothing was thrown; it records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << k.what << ": scored";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << k.what << ": " << e.what();
    }
  }
  // with a common subspace: its centre, its outside functions and variances
  const FittedCase s = fittedCase(0.8);
  // Stops the test here if there are no outside functions, since an edit below writes to their
  // first entry.
  ASSERT_GT(s.fit.outsideHarmonics.cols(), 0);
  const Case subspaceCases[] = {
      {"NaN centre", [](ProjectionFitParameters& f) { f.subspaceCentre(0) = std::nan(""); }, "subspaceCentre"},
      {"NaN outside function", [](ProjectionFitParameters& f) { f.outsideHarmonics(0, 0) = std::nan(""); },
       "outsideHarmonics"},
      {"negative outside variance", [](ProjectionFitParameters& f) { f.outsideVar(0) = -1.0; }, "outsideVar"},
      {"centre at 1e300", [](ProjectionFitParameters& f) { f.subspaceCentre(0) = 1e300; }, "too far apart"},
  };
  for (const Case& k : subspaceCases) {
    ProjectionFitParameters bad = s.fit;
    k.edit(bad);
    try {
      score(s.X, s.W, bad);
      ADD_FAILURE() << k.what << ": scored";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << k.what << ": " << e.what();
    }
  }
}

