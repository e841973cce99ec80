#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "LiteralPca.h"
#include "TestSupport.h"
#include "model/mixture/Model.h"

using Eigen::MatrixXd;
using Eigen::VectorXd;
using testsupport::distanceUpToSign;
using testsupport::literalPca;

namespace {

struct PcaCase {
  const char* name;
  int n, p, nbComponents;
  double fractionLeftOut;  // share of curves given a weight that fails the threshold
  bool nearEqualValues;    // two leading directions with almost the same variance
};

// Columns q of a and b agree up to sign wherever value q (of the full,
// decreasing spectrum) is separated from its neighbours by 1e-6 of the largest.
void expectSeparatedColumnsAgree(const MatrixXd& a, const MatrixXd& b, const VectorXd& values,
                                 double tol, const char* what) {
  const double scale = values.cwiseAbs().maxCoeff();
  for (int q = 0; q < a.cols(); ++q) {
    const double below = q + 1 < values.size() ? values(q) - values(q + 1) : INFINITY;
    const double above = q > 0 ? values(q - 1) - values(q) : INFINITY;
    if (std::min(below, above) < 1e-6 * scale) continue;
    EXPECT_LT(distanceUpToSign(a.col(q), b.col(q)), tol) << what << " column " << q;
  }
}

}  // namespace

class PcaAgainstLiteral : public ::testing::TestWithParam<PcaCase> {};

TEST_P(PcaAgainstLiteral, ValuesProportionsScoresAndHarmonicsAgree) {
  const PcaCase& tc = GetParam();
  std::mt19937 engine(1234 + tc.n * 7 + tc.p);
  MatrixXd X = testsupport::randomMatrix(tc.n, tc.p, engine);
  if (tc.nearEqualValues) X.col(1) = X.col(0).reverse() * (1.0 + 1e-9);
  const MatrixXd W = testsupport::randomGram(tc.p, engine);
  std::uniform_real_distribution<double> unif(0.2, 1.0);
  VectorXd w(tc.n);
  for (int i = 0; i < tc.n; ++i) w(i) = unif(engine);
  const int nbLeftOut = static_cast<int>(tc.fractionLeftOut * tc.n);
  for (int i = 0; i < nbLeftOut; ++i) w(3 * i % tc.n) = 1e-7 * w.sum();

  Model model(X, W, 2, 0.2);
  model.computePcaWithHarmonics(tc.nbComponents, w);
  const auto oracle = literalPca(X, W, tc.nbComponents, w);

  ASSERT_EQ(model.pca.values.size(), oracle.values.size());
  ASSERT_EQ(model.pca.scores.rows(), tc.n);
  ASSERT_EQ(model.pca.scores.cols(), oracle.scores.cols());
  ASSERT_EQ(model.pca.harmonics.cols(), oracle.harmonics.cols());
  const double scale = oracle.values.cwiseAbs().maxCoeff();
  for (int q = 0; q < oracle.values.size(); ++q) {
    EXPECT_NEAR(model.pca.values(q), oracle.values(q), 1e-9 * scale) << "value " << q;
    EXPECT_NEAR(model.pca.varprop(q), oracle.varprop(q), 1e-9) << "proportion " << q;
  }
  expectSeparatedColumnsAgree(model.pca.scores, oracle.scores, oracle.values, 1e-7, "score");
  expectSeparatedColumnsAgree(model.pca.harmonics, oracle.harmonics, oracle.harmonicValues, 1e-7,
                              "harmonic");
  for (int q = 0; q < model.pca.scores.cols(); ++q)
    EXPECT_NEAR(model.pca.scores.col(q).norm(), 1.0, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    RandomProblems, PcaAgainstLiteral,
    ::testing::Values(PcaCase{"moreCurvesThanBasis", 120, 8, 8, 0.0, false},
                      PcaCase{"fewerCurvesThanBasis", 6, 10, 6, 0.0, false},
                      PcaCase{"curvesLeftOut", 90, 7, 7, 0.3, false},
                      PcaCase{"leftOutAndFewKept", 30, 12, 12, 0.7, false},
                      PcaCase{"moreComponentsThanBasis", 50, 5, 40, 0.1, false},
                      PcaCase{"nearEqualValues", 80, 6, 6, 0.0, true},
                      PcaCase{"singleComponent", 40, 9, 1, 0.2, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pca, WeightNormalisationAndThreshold) {
  std::mt19937 engine(7);
  const MatrixXd X = testsupport::randomMatrix(5, 3, engine);
  const MatrixXd W = MatrixXd::Identity(3, 3);
  Model model(X, W, 1, 0.2);

  // Summing to 2 halves the weights: a weight of 0.0002 becomes exactly the
  // threshold and is left out, with a zero row.
  VectorXd w(5);
  w << 0.5, 0.0002, 0.6, 0.4, 0.4998;
  model.computePca(5, w);
  EXPECT_EQ(model.pca.values.size(), 4);
  EXPECT_EQ(model.pca.scores.row(1).cwiseAbs().maxCoeff(), 0.0);
  EXPECT_GT(model.pca.scores.row(2).cwiseAbs().maxCoeff(), 0.0);
  const auto oracle = literalPca(X, W, 5, w);
  EXPECT_NEAR((model.pca.values - oracle.values).cwiseAbs().maxCoeff(), 0.0, 1e-12);
}

TEST(Pca, ManyEqualWeightsKeepEveryCurve) {
  // 10000 equal weights normalise to exactly the threshold; the analysis still
  // keeps every curve rather than returning nothing.
  std::mt19937 engine(8);
  const int n = 10000, p = 4;
  const MatrixXd X = testsupport::randomMatrix(n, p, engine);
  const MatrixXd W = testsupport::randomGram(p, engine);
  Model model(X, W, 1, 0.2);
  model.computePca(p, VectorXd::Ones(n));
  ASSERT_EQ(model.pca.values.size(), p);
  // Plain reference: eigenvalues of W^1/2 Cov W^1/2 with the population covariance.
  const MatrixXd Xc = X.rowwise() - X.colwise().mean();
  const MatrixXd S = Xc.transpose() * Xc / n;
  Eigen::SelfAdjointEigenSolver<MatrixXd> wRoot(W);
  const MatrixXd R = wRoot.operatorSqrt();
  Eigen::SelfAdjointEigenSolver<MatrixXd> ref(R * S * R);
  for (int q = 0; q < p; ++q)
    EXPECT_NEAR(model.pca.values(q), ref.eigenvalues()(p - 1 - q), 1e-10);
  EXPECT_NEAR(model.pca.varprop.sum(), 1.0, 1e-12);
}

TEST(Pca, NoPositiveWeightGivesAnEmptyResult) {
  std::mt19937 engine(9);
  const MatrixXd X = testsupport::randomMatrix(6, 3, engine);
  Model model(X, MatrixXd::Identity(3, 3), 1, 0.2);
  model.computePca(3, VectorXd::Zero(6));
  EXPECT_EQ(model.pca.values.size(), 0);
  EXPECT_EQ(model.pca.varprop.size(), 0);
  EXPECT_EQ(model.pca.scores.rows(), 6);
  EXPECT_EQ(model.pca.scores.cols(), 0);
}

TEST(Pca, SingleKeptCurveHasZeroValueAndUnitRow) {
  std::mt19937 engine(10);
  const MatrixXd X = testsupport::randomMatrix(4, 3, engine);
  Model model(X, MatrixXd::Identity(3, 3), 1, 0.2);
  VectorXd w = VectorXd::Zero(4);
  w(2) = 1.0;
  model.computePca(3, w);
  ASSERT_EQ(model.pca.values.size(), 1);
  EXPECT_EQ(model.pca.values(0), 0.0);
  EXPECT_TRUE(std::isnan(model.pca.varprop(0)));
  EXPECT_DOUBLE_EQ(std::abs(model.pca.scores(2, 0)), 1.0);
  EXPECT_EQ(model.pca.scores.col(0).cwiseAbs().sum(), 1.0);
}

TEST(Pca, RankDeficientCurvesCompleteTheNullSpace) {
  // Curves on a 2-dimensional subspace of a 5-dimensional basis with l > p:
  // three components have eigenvalue 0 and must still be unit-norm
  // eigenvectors of A = G diag(ws).
  std::mt19937 engine(11);
  const int n = 40, p = 5;
  const MatrixXd X = testsupport::randomMatrix(n, 2, engine) * testsupport::randomMatrix(2, p, engine);
  const MatrixXd W = testsupport::randomGram(p, engine);
  VectorXd w = VectorXd::Ones(n);
  w.head(10) *= 3.0;
  Model model(X, W, 1, 0.2);
  model.computePca(p, w);
  ASSERT_EQ(model.pca.scores.cols(), p);
  const VectorXd ws = w / w.sum();
  const MatrixXd Xc = X.rowwise() - (X.transpose() * ws).transpose();
  const MatrixXd A = Xc * W * Xc.transpose() * ws.asDiagonal();
  for (int q = 0; q < p; ++q) {
    const VectorXd u = model.pca.scores.col(q);
    EXPECT_NEAR(u.norm(), 1.0, 1e-12);
    EXPECT_LT((A * u - model.pca.values(q) * u).norm(), 1e-10 * model.pca.values(0)) << q;
  }
  // The null vectors are distinct directions.
  EXPECT_LT(std::abs(model.pca.scores.col(3).dot(model.pca.scores.col(4))), 0.999);
}

TEST(Pca, ComputePcaKeepsEarlierHarmonicsAndTheCallersWeights) {
  std::mt19937 engine(12);
  const MatrixXd X = testsupport::randomMatrix(20, 4, engine);
  Model model(X, testsupport::randomGram(4, engine), 1, 0.2);
  VectorXd w = VectorXd::Constant(20, 2.0);
  model.computePcaWithHarmonics(2, w);
  const MatrixXd harmonics = model.pca.harmonics;
  EXPECT_EQ(harmonics.cols(), 2);
  model.computePca(3, w);
  EXPECT_EQ(model.pca.harmonics, harmonics);
  EXPECT_EQ(model.pca.values.size(), 3);
  EXPECT_EQ(w, VectorXd::Constant(20, 2.0));
}

TEST(Pca, SemiDefiniteGramFromARedundantBasis) {
  // A basis with a repeated function: W is singular, and the PCA must still
  // match the direct computation on the components it can see.
  std::mt19937 engine(13);
  const int n = 60, p = 5;
  MatrixXd F = testsupport::randomMatrix(p, p, engine);
  F.col(4) = F.col(3);
  const MatrixXd W = F.transpose() * F;
  const MatrixXd X = testsupport::randomMatrix(n, p, engine);
  const VectorXd w = VectorXd::Ones(n);
  Model model(X, W, 1, 0.2);
  model.computePca(p, w);
  const auto oracle = literalPca(X, W, p, w);
  const double scale = oracle.values(0);
  for (int q = 0; q < p; ++q) EXPECT_NEAR(model.pca.values(q), oracle.values(q), 1e-9 * scale);
  expectSeparatedColumnsAgree(model.pca.scores.leftCols(4), oracle.scores.leftCols(4),
                              oracle.values.head(4), 1e-7, "score");
}

TEST(Pca, AsManyComponentsAsCurvesAreEigenvectorsOfDistinctDirections) {
  // l = 600 curves in p = 12: 588 zero-eigenvalue columns come from the
  // complement of the range; they must be eigenvectors of A = G diag(ws) and
  // orthogonal in the weighted inner product, as eigenvectors D^-1 z of it are.
  std::mt19937 engine(14);
  const int n = 600, p = 12;
  const MatrixXd X = testsupport::randomMatrix(n, p, engine);
  const MatrixXd W = testsupport::randomGram(p, engine);
  std::uniform_real_distribution<double> unif(0.5, 1.5);
  VectorXd w(n);
  for (int i = 0; i < n; ++i) w(i) = unif(engine);
  Model model(X, W, 1, 0.2);
  model.computePcaWithHarmonics(n, w);
  ASSERT_EQ(model.pca.scores.cols(), n);
  ASSERT_EQ(model.pca.harmonics.cols(), p);
  const VectorXd ws = w / w.sum();
  const MatrixXd Xc = X.rowwise() - (X.transpose() * ws).transpose();
  const MatrixXd U = model.pca.scores;
  const MatrixXd AU = Xc * (W * (Xc.transpose() * (ws.asDiagonal() * U)));
  const double largest = model.pca.values(0);
  for (int q = 0; q < n; ++q) {
    EXPECT_NEAR(U.col(q).norm(), 1.0, 1e-12) << q;
    EXPECT_LT((AU.col(q) - model.pca.values(q) * U.col(q)).norm(), 1e-10 * largest) << q;
  }
  MatrixXd Z = ws.cwiseSqrt().asDiagonal() * U;
  const VectorXd norms = Z.colwise().norm().transpose();
  Z = Z * norms.cwiseInverse().asDiagonal();
  const MatrixXd overlap = Z.transpose() * Z - MatrixXd::Identity(n, n);
  EXPECT_LT(overlap.cwiseAbs().maxCoeff(), 1e-8);
}

TEST(Pca, FewerCurvesThanBasisFunctionsSolvesInCurveSpace) {
  // l = 7 < p = 30: values match the literal l x l problem, and every
  // harmonic, those of the zero eigenvalue included, is an eigenvector of S W.
  std::mt19937 engine(15);
  const int n = 7, p = 30;
  const MatrixXd X = testsupport::randomMatrix(n, p, engine);
  const MatrixXd W = testsupport::randomGram(p, engine);
  const VectorXd w = VectorXd::LinSpaced(n, 1.0, 2.0);
  Model model(X, W, 1, 0.2);
  model.computePcaWithHarmonics(p, w);
  const auto oracle = literalPca(X, W, p, w);
  ASSERT_EQ(model.pca.values.size(), n);
  for (int q = 0; q < n; ++q)
    EXPECT_NEAR(model.pca.values(q), oracle.values(q), 1e-10 * oracle.values(0)) << q;
  expectSeparatedColumnsAgree(model.pca.scores, oracle.scores, oracle.values, 1e-7, "score");
  ASSERT_EQ(model.pca.harmonics.cols(), p);
  const VectorXd ws = w / w.sum();
  const MatrixXd Xc = X.rowwise() - (X.transpose() * ws).transpose();
  const MatrixXd SW = Xc.transpose() * ws.asDiagonal() * Xc * W;
  for (int q = 0; q < p; ++q) {
    const VectorXd beta = model.pca.harmonics.col(q);
    EXPECT_NEAR(beta.norm(), 1.0, 1e-12) << q;
    const double value = q < n - 1 ? oracle.values(q) : 0.0;
    EXPECT_LT((SW * beta - value * beta).norm(), 1e-10 * oracle.values(0)) << q;
  }
}

TEST(Pca, WeightsWhoseSumOverflowsActAsEqualWeights) {
  std::mt19937 engine(16);
  const MatrixXd X = testsupport::randomMatrix(20, 4, engine);
  const MatrixXd W = testsupport::randomGram(4, engine);
  Model huge(X, W, 1, 0.2), unit(X, W, 1, 0.2);
  huge.computePcaWithHarmonics(3, VectorXd::Constant(20, 1e308));
  unit.computePcaWithHarmonics(3, VectorXd::Ones(20));
  ASSERT_EQ(huge.pca.values.size(), 3);
  EXPECT_LT((huge.pca.values - unit.pca.values).cwiseAbs().maxCoeff(), 1e-12 * unit.pca.values(0));
  for (int q = 0; q < 3; ++q)
    EXPECT_LT(distanceUpToSign(huge.pca.scores.col(q), unit.pca.scores.col(q)), 1e-10);
}

TEST(Pca, TheGramFactorFollowsAChangedBasisProd) {
  // The factor of W is cached between calls; a new basisProd must not reuse it.
  std::mt19937 engine(17);
  const MatrixXd X = testsupport::randomMatrix(30, 5, engine);
  const MatrixXd W1 = testsupport::randomGram(5, engine);
  const MatrixXd W2 = testsupport::randomGram(5, engine);
  const VectorXd w = VectorXd::Ones(30);
  Model model(X, W1, 1, 0.2);
  model.computePca(5, w);
  const VectorXd first = model.pca.values;
  model.basisProd = W2;
  model.computePca(5, w);
  Model fresh(X, W2, 1, 0.2);
  fresh.computePca(5, w);
  EXPECT_EQ(model.pca.values, fresh.pca.values);
  EXPECT_NE(model.pca.values, first);
  model.basisProd = W1;
  model.computePca(5, w);
  EXPECT_EQ(model.pca.values, first);
}

TEST(Pca, OverflowingProductsAreAnErrorNotNaN) {
  std::mt19937 engine(18);
  const MatrixXd X = testsupport::randomMatrix(20, 4, engine) * 1e200;
  for (int n : {20, 3}) {  // the p x p and the curve-space problem
    Model model(X.topRows(n), MatrixXd::Identity(4, 4), 1, 0.2);
    EXPECT_THROW(model.computePca(4, VectorXd::Ones(n)), std::runtime_error) << n;
  }
}

// The harmonics come from the symmetric L'SL the analysis solves, not from a
// general eigen-solver on S W: the same vectors, up to sign, as the general
// solver gives on a problem with well separated eigenvalues, the curves left
// out by their weight included.
TEST(Pca, HarmonicsFromTheSymmetricProblemAreThoseOfTheGeneralSolver) {
  std::mt19937 engine(77);
  const int n = 200, p = 10;
  const MatrixXd X = testsupport::randomMatrix(n, p, engine) * testsupport::randomMatrix(p, p, engine);
  const MatrixXd W = testsupport::randomGram(p, engine);
  std::uniform_real_distribution<double> unif(0.2, 1.0);
  VectorXd w(n);
  for (int i = 0; i < n; ++i) w(i) = i % 9 == 0 ? 0.0 : unif(engine);
  Model model(X, W, 2, 0.2);
  model.computePcaWithHarmonics(p, w);
  const auto general = literalPca(X, W, p, w);
  ASSERT_EQ(model.pca.harmonics.cols(), p);
  const VectorXd& values = general.harmonicValues;
  for (int q = 0; q + 1 < p; ++q) ASSERT_GT(values(q) - values(q + 1), 1e-3 * values(0)) << q;
  for (int q = 0; q < p; ++q)
    EXPECT_LT(distanceUpToSign(model.pca.harmonics.col(q), general.harmonics.col(q)), 1e-8)
        << "harmonic " << q;
}
