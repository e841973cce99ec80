// The projection scoring's dimension rules and model forms, wired into its
// M-step: parameter counts worked by hand, the common-covariance M-step
// against the plain pooled covariance, and every rule with every form.

#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "model/mixture/Model.h"
#include "model/scoring/ScoringChoice.h"
#include "model/pca/DimensionChoice.h"
#include "model/pca/ScreeRule.h"
#include "model/projection/ProjectionForm.h"

using Eigen::MatrixXd;
using Eigen::VectorXd;
using Eigen::VectorXi;

namespace {

ProjectionForm formOf(bool commonResidual, bool commonCovariance,
                      DimensionRule rule = DimensionRule::scree) {
  ProjectionForm form;
  form.commonResidual = commonResidual;
  form.commonCovariance = commonCovariance;
  form.dimensionRule = rule;
  return form;
}

struct CountCase {
  const char* name;
  ProjectionForm form;
  int rank, r, K;
  std::vector<int> dims;
  int expected;
};

VectorXi vectorOf(const std::vector<int>& v) {
  VectorXi out(static_cast<Eigen::Index>(v.size()));
  for (size_t k = 0; k < v.size(); ++k) out(static_cast<Eigen::Index>(k)) = v[k];
  return out;
}

class ParameterCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(ParameterCount, IsTheHandCount) {
  const CountCase& c = GetParam();
  EXPECT_EQ(projectionParameterCount(c.form, ProjectionSpace{c.rank, c.r}, c.K, vectorOf(c.dims)),
            c.expected);
}

// K = 2 in r = 5 unless stated: proportions 1, means 10; a cluster of d = 1
// has 5 - 1 + 1 = 5 direction and variance parameters, d = 2 has
// 10 - 3 + 2 = 9, d = 5 has 25 - 15 + 5 = 15 (a full covariance).
const CountCase countCases[] = {
    {"freeResidual", formOf(false, false), 5, 5, 2, {1, 2}, 1 + 10 + (5 + 1) + (9 + 1)},
    {"freeResidualFullDimension", formOf(false, false), 5, 5, 2, {5, 1}, 1 + 10 + 15 + (5 + 1)},
    {"commonResidual", formOf(true, false), 5, 5, 2, {1, 2}, 1 + 10 + 5 + 9 + 1},
    {"commonCovariance", formOf(false, true), 5, 5, 2, {2, 2}, 1 + 10 + 9 + 1},
    {"commonCovarianceFull", formOf(false, true), 5, 5, 2, {5, 5}, 1 + 10 + 15},
    {"commonCovarianceWithAnEmptyCluster", formOf(false, true), 5, 5, 3, {0, 2, 2},
     2 + 15 + 9 + 1},
    {"commonCovarianceAndResidualCountOnce", formOf(true, true), 5, 5, 2, {1, 1},
     1 + 10 + 5 + 1},
    // r = 3 of rank 5: means 6; the subspace 3 x 2 directions, its 2 mean
    // coordinates outside and one variance outside; d = 1 in r = 3: 3 - 1 + 1.
    {"commonCovarianceInASubspace", formOf(false, true), 5, 3, 2, {1, 1},
     1 + 6 + (6 + 2 + 1) + 3 + 1},
};

INSTANTIATE_TEST_SUITE_P(Forms, ParameterCount, ::testing::ValuesIn(countCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DimensionRuleNames, AreTheUsersNames) {
  DimensionRule rule = DimensionRule::scree;
  ASSERT_TRUE(dimensionRuleNamed("screeBic", rule));
  EXPECT_EQ(rule, DimensionRule::likelihoodBelowScree);
  ASSERT_TRUE(dimensionRuleNamed("bic", rule));
  EXPECT_EQ(rule, DimensionRule::likelihood);
  ASSERT_TRUE(dimensionRuleNamed("scree", rule));
  EXPECT_EQ(rule, DimensionRule::scree);
  EXPECT_FALSE(dimensionRuleNamed("BIC", rule));
  EXPECT_EQ(rule, DimensionRule::scree);
}

// Three soft clusters of 40 curves in p = 5 about different means, sharing
// one covariance of two strong directions, with a random Gram matrix.
struct CommonFixture {
  MatrixXd X, G, tik;
};

CommonFixture commonFixture() {
  std::mt19937 engine(11);
  const int n = 120, p = 5, K = 3;
  CommonFixture f;
  f.X = 0.3 * testsupport::randomMatrix(n, p, engine);
  const MatrixXd strong = testsupport::randomMatrix(n, 2, engine);
  f.X.col(0) += 2.0 * strong.col(0);
  f.X.col(1) += strong.col(1);
  f.G = testsupport::randomGram(p, engine);
  f.tik = MatrixXd::Zero(n, K);
  std::uniform_real_distribution<double> uniform(0.0, 0.3);
  for (int i = 0; i < n; ++i) {
    const int k = i % K;
    f.X(i, 2 + k) += 6.0;
    for (int l = 0; l < K; ++l) f.tik(i, l) = uniform(engine);
    f.tik(i, k) += 1.0;
    f.tik.row(i) /= f.tik.row(i).sum();
  }
  return f;
}

// The pooled within-cluster covariance of the curves as functions, written
// out plainly: C = sum_k sum_i t_ik (x_i - m_k)(x_i - m_k)' / n, and the
// eigenvalues of its covariance operator, those of L' C L with G = L L'.
struct PlainPooled {
  MatrixXd means;   // K x p weighted means
  MatrixXd C;       // p x p
  VectorXd values;  // decreasing
};

PlainPooled plainPooled(const CommonFixture& f) {
  const int p = static_cast<int>(f.X.cols()), K = static_cast<int>(f.tik.cols());
  PlainPooled out;
  out.means = MatrixXd::Zero(K, p);
  out.C = MatrixXd::Zero(p, p);
  for (int k = 0; k < K; ++k) {
    const double w = f.tik.col(k).sum();
    for (int i = 0; i < f.X.rows(); ++i) out.means.row(k) += f.tik(i, k) * f.X.row(i) / w;
    for (int i = 0; i < f.X.rows(); ++i) {
      const VectorXd c = (f.X.row(i) - out.means.row(k)).transpose();
      out.C += f.tik(i, k) * c * c.transpose();
    }
  }
  out.C /= static_cast<double>(f.X.rows());
  const MatrixXd L = f.G.llt().matrixL();
  Eigen::SelfAdjointEigenSolver<MatrixXd> solver(L.transpose() * out.C * L);
  out.values = solver.eigenvalues().reverse();
  return out;
}

Model commonModel(const CommonFixture& f, DimensionRule rule) {
  Model model(f.X, f.G, 3, 0.2);
  model.scoring = makeScoring(ScoringRule::projection, model, formOf(false, true, rule));
  model.tik = f.tik;
  return model;
}

TEST(CommonCovarianceMStep, IsThePooledCovarianceHeldByEveryCluster) {
  const CommonFixture f = commonFixture();
  const PlainPooled plain = plainPooled(f);
  Model model = commonModel(f, DimensionRule::scree);
  model.mStepFixedDimension(VectorXi::Constant(3, 2));
  const int r = 5, d = 2;
  const MatrixXd covarianceOperator = plain.C * f.G;
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(model.param.dimensions(k), d);
    EXPECT_LT((model.param.means.row(k) - plain.means.row(k)).cwiseAbs().maxCoeff(), 1e-10);
    for (int j = 0; j < d; ++j) {
      EXPECT_NEAR(model.param.scoresVar(k, j), plain.values(j), 1e-10 * plain.values(0));
      // a principal function h: C G h = lambda h, of unit norm h' G h = 1
      const VectorXd h = model.param.harmonics[k].col(j);
      EXPECT_LT((covarianceOperator * h - plain.values(j) * h).norm(), 1e-9);
      EXPECT_NEAR(h.dot(f.G * h), 1.0, 1e-10);
    }
    EXPECT_NEAR(model.param.residualVar(k), plain.values.tail(r - d).mean(), 1e-12);
    EXPECT_EQ(model.param.harmonics[k], model.param.harmonics[0]);
  }
  EXPECT_THROW(model.mStepFixedDimension((VectorXi(3) << 2, 1, 2).finished()),
               std::invalid_argument);
}

TEST(CommonCovarianceMStep, ChoosesOneDimensionByTheRuleWithThePooledWeight) {
  const CommonFixture f = commonFixture();
  const PlainPooled plain = plainPooled(f);
  for (DimensionRule rule :
       {DimensionRule::scree, DimensionRule::likelihood, DimensionRule::likelihoodBelowScree}) {
    Model model = commonModel(f, rule);
    model.mStep(false);
    DimensionChoice choice;
    choice.rule = rule;
    choice.logPenalty = std::log(120.0);
    const int expected = chooseDimension(plain.values, 120.0, choice);
    EXPECT_EQ(model.param.dimensions, VectorXi::Constant(3, expected));
    // the no-decrease rule lifts all clusters to the largest floor
    model.param.dimensions << 0, 4, 1;
    model.mStep(true);
    EXPECT_EQ(model.param.dimensions, VectorXi::Constant(3, 4));
  }
  EXPECT_EQ(plainPooled(f).values.size(), 5);
}

// Cluster 0: two strong directions in r = 8 over unit noise; cluster 1:
// unit isotropic noise, whose flat spectrum the likelihood rules keep at
// d <= 1 while the scree test reads its random gaps as structure. With equal
// noise a shared residual variance changes neither.
struct RuleFixture {
  MatrixXd X, tik;
};

RuleFixture ruleFixture() {
  std::mt19937 engine(23);
  const int half = 150, p = 8;
  RuleFixture f;
  f.X = testsupport::randomMatrix(2 * half, p, engine);
  f.X.topRows(half).col(0) *= 5.0;
  f.X.topRows(half).col(1) *= 3.0;
  f.X.bottomRows(half).array() += 10.0;
  f.tik = MatrixXd::Zero(2 * half, 2);
  f.tik.topRows(half).col(0).setOnes();
  f.tik.bottomRows(half).col(1).setOnes();
  return f;
}

// Each cluster's r eigenvalues, plainly (the Gram matrix is the identity).
std::vector<VectorXd> clusterValues(const RuleFixture& f) {
  std::vector<VectorXd> out;
  for (int k = 0; k < 2; ++k) {
    const MatrixXd Xk = k == 0 ? f.X.topRows(150) : f.X.bottomRows(150);
    const MatrixXd c = Xk.rowwise() - Xk.colwise().mean();
    Eigen::SelfAdjointEigenSolver<MatrixXd> solver(c.transpose() * c / 150.0);
    out.push_back(solver.eigenvalues().reverse());
  }
  return out;
}

struct RuleCase {
  const char* name;
  DimensionRule rule;
  bool commonResidual;
};

class RuleAndForm : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleAndForm, ChoosesFixesAndFloorsTheDimensions) {
  const RuleCase& c = GetParam();
  const RuleFixture f = ruleFixture();
  Model model(f.X, MatrixXd::Identity(8, 8), 2, 0.2);
  model.scoring = makeScoring(ScoringRule::projection, model, formOf(c.commonResidual, false, c.rule));
  model.tik = f.tik;
  model.mStep(false);

  DimensionChoice choice;
  choice.rule = c.rule;
  choice.logPenalty = std::log(300.0);
  const std::vector<VectorXd> values = clusterValues(f);
  const VectorXi expected =
      c.commonResidual ? commonResidualDimensions(values, {150.0, 150.0}, choice).dimensions
                       : (VectorXi(2) << chooseDimension(values[0], 150.0, choice),
                          chooseDimension(values[1], 150.0, choice))
                             .finished();
  EXPECT_EQ(model.param.dimensions, expected);
  if (c.rule == DimensionRule::scree) {
    EXPECT_EQ(model.param.dimensions(1), std::min(screeDimension(values[1], 0.2), 7));
    EXPECT_GT(model.param.dimensions(1), 1);  // so that the likelihood rules differ
  } else {
    EXPECT_EQ(model.param.dimensions(0), 2);
    EXPECT_LE(model.param.dimensions(1), 1);
  }
  if (c.commonResidual) {
    EXPECT_EQ(model.param.residualVar(0), model.param.residualVar(1));
  }

  model.param.dimensions << 5, 3;  // floors of the no-decrease rule
  model.mStep(true);
  EXPECT_GE(model.param.dimensions(0), 5);
  EXPECT_GE(model.param.dimensions(1), 3);

  const VectorXi fixed = (VectorXi(2) << 3, 0).finished();
  model.mStepFixedDimension(fixed);
  EXPECT_EQ(model.param.dimensions, fixed);
  EXPECT_GT(model.param.residualVar(1), 0.0);
}

const RuleCase ruleCases[] = {
    {"screeOwnResidual", DimensionRule::scree, false},
    {"bicOwnResidual", DimensionRule::likelihood, false},
    {"screeBicOwnResidual", DimensionRule::likelihoodBelowScree, false},
    {"screeCommonResidual", DimensionRule::scree, true},
    {"bicCommonResidual", DimensionRule::likelihood, true},
    {"screeBicCommonResidual", DimensionRule::likelihoodBelowScree, true},
};

INSTANTIATE_TEST_SUITE_P(Rules, RuleAndForm, ::testing::ValuesIn(ruleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The free residual needs r + 1 curves; sharing the covariance needs only
// K + d + 1 in all.
TEST(DegenerateRules, ASmallClusterIsDegenerateOnlyWithItsOwnCovariance) {
  std::mt19937 engine(31);
  const int n = 40, p = 6;
  MatrixXd X = testsupport::randomMatrix(n, p, engine);
  X.topRows(5).array() += 8.0;  // 5 curves: fewer than r + 1 = 7
  MatrixXd tik = MatrixXd::Zero(n, 2);
  tik.topRows(5).col(0).setOnes();
  tik.bottomRows(n - 5).col(1).setOnes();
  for (bool common : {false, true}) {
    Model model(X, MatrixXd::Identity(p, p), 2, 0.2);
    model.scoring = makeScoring(ScoringRule::projection, model, formOf(false, common));
    model.tik = tik;
    model.mStepFixedDimension(VectorXi::Constant(2, 1));
    EXPECT_EQ(model.param.residualVar(0) > 0.0, common) << "common = " << common;
    EXPECT_GT(model.param.residualVar(1), 0.0);
  }
}

}  // namespace
