// The common-covariance form: PCA of the pooled within-cluster covariance,
// and the scree rule on its own.

#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "TestSupport.h"
#include "model/mixture/Model.h"
#include "model/kernels/WeightedMoments.h"
#include "model/pca/CommonCovariance.h"
#include "model/pca/LikelihoodDimension.h"
#include "model/pca/ScreeRule.h"

namespace {

// Three clusters of 30 points about different means in r = 5, sharing one
// covariance with two strong directions; soft weights when soft is set.
struct PooledFixture {
  Eigen::MatrixXd z;
  // n x K, each row summing to one, so the total weight is n = 90.
  Eigen::MatrixXd weights;
};

// The seed is fixed and every normal draw precedes the uniform ones, so the hard and soft fixtures
// hold identical points and differ only in their weights.
PooledFixture pooledFixture(bool soft) {
  std::mt19937 engine(5);
  const int nbPerCluster = 30, K = 3, r = 5, n = nbPerCluster * K;
  PooledFixture f;
  f.z = testsupport::randomMatrix(n, r, engine) * 0.2;
  const Eigen::MatrixXd strong = testsupport::randomMatrix(n, 2, engine);
  f.z.col(0) += 3.0 * strong.col(0);
  // The shared term correlates columns 0 and 1, so the leading directions are not simply
  // coordinate axes.
  f.z.col(1) += 1.5 * strong.col(1) + 0.5 * strong.col(0);
  f.weights = Eigen::MatrixXd::Zero(n, K);
  std::uniform_real_distribution<double> uniform(0.05, 1.0);
  for (int i = 0; i < n; ++i) {
    const int k = i / nbPerCluster;
    // Each cluster is shifted along a coordinate of its own, 2, 3 or 4, which uses up r = 5
    // exactly; a fourth cluster would index past the last column.
    f.z(i, 2 + k) += 10.0;
    if (soft) {
      for (int l = 0; l < K; ++l) f.weights(i, l) = uniform(engine);
      // The own cluster's raw weight is at least 3.05 against at most 1 for each other, so its
      // share stays above 3.05 / 5.05, about 0.6.
      f.weights(i, k) += 3.0;
      f.weights.row(i) /= f.weights.row(i).sum();
    } else {
      f.weights(i, k) = 1.0;
    }
  }
  return f;
}

// sum_k sum_i w_ik (z_i - mu_k)(z_i - mu_k)' / sum w, written out plainly.
Eigen::MatrixXd plainPooledCovariance(const PooledFixture& f) {
  const int r = static_cast<int>(f.z.cols());
  Eigen::MatrixXd pooled = Eigen::MatrixXd::Zero(r, r);
  double total = 0;
  for (int k = 0; k < f.weights.cols(); ++k) {
    const double w = f.weights.col(k).sum();
    // Dividing by w requires every cluster to have positive weight; an empty one would turn the
    // whole sum into NaN.
    const Eigen::VectorXd mean = f.z.transpose() * f.weights.col(k) / w;
    for (int i = 0; i < f.z.rows(); ++i) {
      const Eigen::VectorXd x = f.z.row(i).transpose() - mean;
      pooled += f.weights(i, k) * x * x.transpose();
    }
    total += w;
  }
  return pooled / total;
}

}  // namespace

// The parameter is the fixture's soft flag: false for 0/1 weights, true for spread ones.
class CommonCovarianceFit : public ::testing::TestWithParam<bool> {};

// Checks the fit against a dense eigen-decomposition of the plainly summed covariance: weight,
// spectrum, leading directions, then the dimension and what follows from it.
TEST_P(CommonCovarianceFit, IsThePcaOfThePooledCovariance) {
  const PooledFixture f = pooledFixture(GetParam());
  const std::vector<WeightedMoments> moments = columnWeightedMoments(f.z, f.weights, 1);
  DimensionChoice options;
  options.rule = DimensionRule::likelihood;
  options.logPenalty = std::log(static_cast<double>(f.z.rows()));
  const CommonCovariance fit = commonCovariance(moments, options);

  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> plain(plainPooledCovariance(f));
  // The solver returns eigenvalues in increasing order; values and vectors are both reversed so
  // that they stay paired, largest first.
  const Eigen::VectorXd values = plain.eigenvalues().reverse();
  const Eigen::MatrixXd vectors = plain.eigenvectors().rowwise().reverse();
  EXPECT_NEAR(fit.weight, f.z.rows(), 1e-9);
  ASSERT_EQ(fit.values.size(), values.size());
  EXPECT_LT((fit.values - values).cwiseAbs().maxCoeff(), 1e-10 * values(0));
  // Only the two strong directions are compared: with hard weights the other three eigenvalues all
  // lie near 0.2^2 = 0.04, and such close values leave their eigenvectors poorly determined.
  for (int j = 0; j < 2; ++j)
    EXPECT_LT(testsupport::distanceUpToSign(vectors.col(j), fit.vectors.col(j)), 1e-8) << "direction " << j;

  // Hard weights: the two strong directions. Soft weights also spread the
  // means' differences into the pooled covariance, which then has more.
  if (!GetParam()) {
    EXPECT_EQ(fit.dimension, 2);
  }
  LikelihoodDimensionInput input;
  input.values = values;
  input.weight = static_cast<double>(f.z.rows());
  input.logPenalty = options.logPenalty;
  // The rule is rerun on the reference spectrum, so the expected dimension does not rely on the
  // fit's own eigenvalues.
  EXPECT_EQ(fit.dimension, likelihoodDimension(input));
  const int d = fit.dimension;
  // The residual variance is the mean of the eigenvalues beyond d; for d = 2, of the last three.
  EXPECT_NEAR(fit.residualVar, values.tail(5 - d).mean(), 1e-12 * values(0));
  EXPECT_EQ(fit.directions().cols(), d);
  EXPECT_EQ(fit.variances().size(), d);
}

INSTANTIATE_TEST_SUITE_P(HardAndSoftWeights, CommonCovarianceFit, ::testing::Values(false, true));

// One options object is changed step by step, so each check also carries the settings made before
// it.
TEST(CommonCovarianceRules, ScreeFixedAndFloor) {
  const PooledFixture f = pooledFixture(false);
  const std::vector<WeightedMoments> moments = columnWeightedMoments(f.z, f.weights, 1);
  DimensionChoice options;
  options.rule = DimensionRule::scree;
  options.thd = 0.2;
  const CommonCovariance scree = commonCovariance(moments, options);
  EXPECT_EQ(scree.dimension, screeDimension(scree.values, 0.2));
  options.floor = 3;
  EXPECT_EQ(commonCovariance(moments, options).dimension, 3);
  // The floor of 3 is still set here, so a result of 1 shows that a fixed dimension overrides it.
  options.fixed = 1;
  const CommonCovariance fixed = commonCovariance(moments, options);
  EXPECT_EQ(fixed.dimension, 1);
  EXPECT_NEAR(fixed.residualVar, fixed.values.tail(4).mean(), 1e-14);
  options.fixed = 9;  // held below the rank, so b > 0
  EXPECT_EQ(commonCovariance(moments, options).dimension, 4);
}

// An extra cluster without weight must leave the spectrum unchanged up to rounding, while no
// weight at all must throw.
TEST(CommonCovarianceRules, EmptyClustersAddNothingAndNoWeightFails) {
  const PooledFixture f = pooledFixture(false);
  Eigen::MatrixXd weights(f.weights.rows(), 4);
  // Appends a fourth column of zeros to the three real clusters' weights.
  weights << f.weights, Eigen::VectorXd::Zero(f.weights.rows());
  const CommonCovariance withEmpty = commonCovariance(columnWeightedMoments(f.z, weights, 1), {});
  const CommonCovariance without = commonCovariance(columnWeightedMoments(f.z, f.weights, 1), {});
  EXPECT_LT((withEmpty.values - without.values).cwiseAbs().maxCoeff(), 1e-12 * without.values(0));
  EXPECT_THROW(commonCovariance(columnWeightedMoments(f.z, Eigen::MatrixXd::Zero(f.z.rows(), 2), 1), {}),
               std::invalid_argument);
  // An empty list of moments is refused in the same way as moments whose weights are all zero.
  EXPECT_THROW(commonCovariance({}, {}), std::invalid_argument);
}

// The model-free scree rule agrees with the model's on a table of spectra.
TEST(ScreeRule, AgreesWithTheModelsRule) {
  // Includes ties, a single value, an exact zero and a tiny negative value such as rounding can
  // leave in a spectrum.
  const std::vector<std::vector<double>> spectra = {
      {10, 5, 1, 0.5, 0.4}, {3}, {3, 1}, {3, 1, 0.5}, {1, 1, 1, 1}, {5, 4, 3, 2, 1, 0}, {2, 1, -1e-17}};
  for (double thd : {0.0, 0.05, 0.2, 0.9})
    for (const std::vector<double>& s : spectra) {
      // The zero curves only serve to build a one-cluster model with this threshold; its spectrum
      // is then set directly, with lengths from 1 to 6 whatever the two columns.
      Model model(Eigen::MatrixXd::Zero(3, 2), Eigen::MatrixXd::Identity(2, 2), 1, thd);
      model.pca.values = Eigen::Map<const Eigen::VectorXd>(s.data(), s.size());
      model.selectDimension(0);
      EXPECT_EQ(screeDimension(model.pca.values, thd), model.param.dimensions(0))
          << "thd " << thd << ", " << s.size() << " values";
    }
}
