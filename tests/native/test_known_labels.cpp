// Curves of known cluster (a semi-supervised fit): their posterior rows are
// their labels' indicators in every E-step and start, the other curves are
// scored as without labels, and the log-likelihood takes a known curve's
// joint density in its own cluster, log(pi_l f_l), not the mixture's.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "HandSetMixture.h"
#include "TestSupport.h"
#include "model/mixture/KnownLabels.h"
#include "model/mixture/Model.h"
#include "model/scoring/ScoringChoice.h"

using Eigen::MatrixXd;
using Eigen::VectorXi;

namespace {

std::shared_ptr<const KnownLabels> labelsOf(std::vector<int> values) {
  return std::make_shared<KnownLabels>(Eigen::Map<const VectorXi>(values.data(), values.size()));
}

MatrixXd rows(int n, int K, std::vector<double> values) {
  return Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
      values.data(), n, K);
}

// Three groups of curves in a correlated basis, in several blocks of rows.
struct Fixture {
  MatrixXd X, W;
  std::vector<int> labels;  // every seventh curve known, by its group
  Fixture() {
    std::mt19937 engine(9);
    X = testsupport::randomMatrix(3000, 6, engine);
    for (int i = 0; i < X.rows(); ++i) X.row(i).array() += 1.0 * (i % 3);
    W = testsupport::randomGram(6, engine);
    labels.assign(X.rows(), 0);
    for (int i = 0; i < X.rows(); i += 7) labels[i] = 1 + i % 3;
  }
};

Model projectionModel(const Fixture& f, int threads, double subspace) {
  Model model(Eigen::Map<const MatrixXd>(f.X.data(), f.X.rows(), f.X.cols()), f.W, 3, 0.2);
  model.threads = threads;
  model.scoring = makeScoring(ScoringRule::projection, model, ProjectionForm{false, subspace});
  return model;
}

// After a random start (known rows set, with labels) and `iterations` iterations.
Model iterated(const Fixture& f, int threads, double subspace, bool withLabels, int iterations) {
  Model model = projectionModel(f, threads, subspace);
  if (withLabels) model.known = labelsOf(f.labels);
  testsupport::SeededSource source(10);
  testsupport::startAndIterate(model, source, iterations);
  model.randomSource = nullptr;
  return model;
}

}  // namespace

// A start found without the labels numbers its clusters its own way: it is
// renumbered to agree with them, then their rows are set.
TEST(KnownLabels, AStartIsRenumberedToAgreeWithTheLabels) {
  struct Case {
    const char* what;
    std::vector<int> labels;
    MatrixXd start, expected;
  };
  const Case cases[] = {
      {"agrees: unchanged", {1, 0, 2, 0},
       rows(4, 2, {1, 0, 0.3, 0.7, 0, 1, 0.6, 0.4}), rows(4, 2, {1, 0, 0.3, 0.7, 0, 1, 0.6, 0.4})},
      {"swapped: renumbered", {1, 0, 2, 0},
       rows(4, 2, {0, 1, 0.3, 0.7, 1, 0, 0.6, 0.4}), rows(4, 2, {1, 0, 0.7, 0.3, 0, 1, 0.4, 0.6})},
      {"a disagreeing known row is set", {1, 1, 1, 2},
       rows(4, 2, {0, 1, 0, 1, 1, 0, 1, 0}), rows(4, 2, {1, 0, 1, 0, 1, 0, 0, 1})},
      // label 1 favours start cluster 3, label 2 none: clusters 1 and 2 of
      // the start take the clusters left, 2 and 3, in their order
      {"free clusters keep their order", {1, 0, 0, 0},
       rows(4, 3, {0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1}), rows(4, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0})},
      {"the largest agreement first", {1, 1, 2, 2, 2},
       rows(5, 2, {0.4, 0.6, 0.4, 0.6, 0.1, 0.9, 0.2, 0.8, 0.3, 0.7}),
       rows(5, 2, {1, 0, 1, 0, 0, 1, 0, 1, 0, 1})},
  };
  for (const Case& c : cases) {
    MatrixXd tik = c.start;
    alignStartWithKnown(*labelsOf(c.labels), tik);
    EXPECT_EQ(tik, c.expected) << c.what;
  }
}

// Random starts draw for every curve, so the unknown rows are those of the
// start without labels.
TEST(KnownLabels, RandomStartsSetTheKnownRowsAndDrawTheSameForTheOthers) {
  const std::vector<int> labels = {0, 2, 0, 0, 3, 1, 0};
  for (bool hard : {false, true}) {
    Model plain(MatrixXd::Zero(7, 2), MatrixXd::Identity(2, 2), 3, 0.2);
    Model semi(plain);
    semi.known = labelsOf(labels);
    testsupport::SeededSource a(4), b(4);
    plain.randomSource = &a;
    semi.randomSource = &b;
    if (hard) {
      plain.initRandomPartition();
      semi.initRandomPartition();
    } else {
      plain.initRandomTik();
      semi.initRandomTik();
    }
    for (int i = 0; i < 7; ++i) {
      if (labels[i] == 0) {
        EXPECT_EQ(semi.tik.row(i), plain.tik.row(i)) << "row " << i;
      } else {
        EXPECT_EQ(semi.tik.row(i).sum(), 1.0);
        EXPECT_EQ(semi.tik(i, labels[i] - 1), 1.0) << "row " << i;
      }
    }
  }
}

// Eigenvector scoring, against the direct products of normal densities.
TEST(KnownLabels, EigenvectorEStepAndLoglikelihoodOfAHandSetMixture) {
  const MatrixXd scores = rows(4, 1, {-1.0, 0.2, 0.9, 2.5});
  Model model = testsupport::handSetModel(
      {{0.4, scores, {0.0}, {1.0}}, {0.6, scores, {1.5}, {0.5}}}, 4);
  const MatrixXd F = testsupport::directJointDensities(model);
  const std::vector<int> labels = {0, 2, 1, 0};
  model.known = labelsOf(labels);
  model.eStep();
  const MatrixXd direct = testsupport::directPosteriors(F);
  double expected = 0.0;
  for (int i = 0; i < 4; ++i) {
    if (labels[i] == 0) {
      EXPECT_NEAR((model.tik.row(i) - direct.row(i)).cwiseAbs().maxCoeff(), 0.0, 1e-15);
      expected += std::log(F.row(i).sum());
    } else {
      EXPECT_EQ(model.tik(i, labels[i] - 1), 1.0);
      EXPECT_EQ(model.tik.row(i).sum(), 1.0);
      expected += std::log(F(i, labels[i] - 1));
    }
  }
  // the log-likelihood of the proportions the E-step used
  model.param.proportions << 0.4, 0.6;
  model.computeLoglikelihood();
  EXPECT_NEAR(model.loglikelihood, expected, 1e-12 * std::abs(expected));
}

// Projection scoring, in and without a common subspace: under the same
// parameters the unknown rows are the unsupervised E-step's, and the
// log-likelihood differs from the unsupervised one by log t_il of the known
// curves (log pi_l f_l = log sum_k pi_k f_k + log t_il), whether it comes
// from the E-step's pass or from the densities.
TEST(KnownLabels, ProjectionEStepKeepsTheUnknownRowsAndTakesTheOwnClustersDensity) {
  const Fixture f;
  for (double subspace : {1.0, 0.8}) {
    Model plain = iterated(f, 1, subspace, false, 3);
    plain.mStep(false);
    Model semi(plain);
    semi.known = labelsOf(f.labels);
    const MatrixXd proportions = plain.param.proportions;
    plain.eStep();
    semi.eStep();
    double shift = 0.0;
    for (int i = 0; i < plain.tik.rows(); ++i) {
      const int label = f.labels[i];
      if (label == 0) {
        ASSERT_EQ(semi.tik.row(i), plain.tik.row(i)) << "row " << i;
        continue;
      }
      ASSERT_EQ(semi.tik(i, label - 1), 1.0) << "row " << i;
      ASSERT_EQ(semi.tik.row(i).sum(), 1.0) << "row " << i;
      shift += std::log(plain.tik(i, label - 1));
    }
    // the E-step's pass, with the proportions refreshed from the posteriors
    semi.computeLoglikelihood();
    const double afterEStep = semi.loglikelihood;
    semi.scoring->posteriorsChanged();
    semi.computeLoglikelihood();
    EXPECT_NEAR(semi.loglikelihood, afterEStep, 1e-10 * std::abs(afterEStep)) << subspace;
    // both from the densities, at the proportions of the E-step
    for (Model* m : {&plain, &semi}) {
      m->param.proportions = proportions;
      m->scoring->posteriorsChanged();
      m->computeLoglikelihood();
    }
    ASSERT_TRUE(std::isfinite(plain.loglikelihood));
    EXPECT_NEAR(semi.loglikelihood, plain.loglikelihood + shift, 1e-9 * std::abs(plain.loglikelihood))
        << subspace;
    EXPECT_LT(shift, 0.0);
  }
}

// A state restored from the store, or a copy, keeps the labels.
TEST(KnownLabels, CopiesAndRestoredStatesKeepTheLabels) {
  const Fixture f;
  const Model semi = iterated(f, 1, 1.0, true, 2);
  Model store;
  store.copyFitState(semi);
  EXPECT_EQ(store.known, semi.known);
  Model copy(semi);
  EXPECT_EQ(copy.known, semi.known);
  for (int i = 0; i < copy.cls.size(); ++i)
    if (f.labels[i] > 0) ASSERT_EQ(copy.cls(i), f.labels[i]) << "row " << i;
}

// The passes merge their blocks in block order whatever the threads.
TEST(KnownLabels, AnyThreadCountGivesTheSameFit) {
  const testsupport::ThreadsOnSmallPasses threaded;
  const Fixture f;
  for (double subspace : {1.0, 0.8}) {
    const Model one = iterated(f, 1, subspace, true, 4);
    ASSERT_TRUE(std::isfinite(one.loglikelihood));
    for (int threads : {2, 5}) {
      const Model many = iterated(f, threads, subspace, true, 4);
      EXPECT_EQ(many.loglikelihood, one.loglikelihood) << threads << " threads";
      EXPECT_EQ(many.tik, one.tik) << threads << " threads";
      EXPECT_EQ(many.param.means, one.param.means) << threads << " threads";
    }
  }
}
