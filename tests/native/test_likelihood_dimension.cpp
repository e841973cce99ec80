// Dimension choice by the penalised profile likelihood of a probabilistic PCA.

#include <gtest/gtest.h>

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "TestSupport.h"
#include "model/pca/LikelihoodDimension.h"

namespace {

struct DimensionCase {
  const char* name;
  std::vector<double> values;
  double weight;
  double logPenalty;
  int cap;
  int floor;
  int expected;
};

int chooseFor(const DimensionCase& tc) {
  LikelihoodDimensionInput input;
  input.values = Eigen::Map<const Eigen::VectorXd>(tc.values.data(), tc.values.size());
  input.weight = tc.weight;
  input.logPenalty = tc.logPenalty;
  input.cap = tc.cap;
  input.floor = tc.floor;
  return likelihoodDimension(input);
}

}  // namespace

class LikelihoodDimension : public ::testing::TestWithParam<DimensionCase> {};

TEST_P(LikelihoodDimension, ChoosesTheDimension) { EXPECT_EQ(chooseFor(GetParam()), GetParam().expected); }

// (4, 1, 1, 1), W = 10: going from d = 0 to d = 1 changes the bracket from
// 4 log 1.75 = 2.2385 to log 4 = 1.3863, a gain of 5 x 0.8522 = 4.261, for
// 4 more parameters, i.e. 2 logPenalty: 4.605 at log 10 (keep d = 0),
// 3.219 at log 5 (take d = 1). d >= 2 gains nothing more.
// (100, 10, .1, .1, .1), W = 50: the brackets are 15.47, 8.39, 0, 0 for d = 0..3.
const DimensionCase dimensionCases[] = {
    {"penaltyOutweighsGain", {4, 1, 1, 1}, 10, std::log(10.0), -1, 0, 0},
    {"gainOutweighsPenalty", {4, 1, 1, 1}, 10, std::log(5.0), -1, 0, 1},
    {"flatSpectrum", {1, 1, 1, 1, 1}, 100, std::log(100.0), -1, 0, 0},
    {"nearlyFlatSpectrum", {1.1, 1.05, 1, 0.95, 0.9}, 100, std::log(100.0), -1, 0, 0},
    {"twoStrongComponents", {100, 10, 0.1, 0.1, 0.1}, 50, std::log(50.0), -1, 0, 2},
    {"capHolds", {100, 10, 0.1, 0.1, 0.1}, 50, std::log(50.0), 1, 0, 1},
    {"capZero", {100, 10, 0.1, 0.1, 0.1}, 50, std::log(50.0), 0, 0, 0},
    // With no penalty a tail that is not flat always gains from one more direction.
    {"capAboveRIsRMinusOne", {100, 10, 1, 0.5, 0.1}, 50, 0.0, 9, 0, 4},
    {"floorHolds", {100, 10, 0.1, 0.1, 0.1}, 50, std::log(50.0), -1, 3, 3},
    {"floorAboveCapIsCap", {100, 10, 0.1, 0.1, 0.1}, 50, std::log(50.0), 2, 4, 2},
    {"noPenaltyTakesAllButTiesPickSmallest", {4, 1, 1, 1}, 10, 0.0, -1, 0, 1},
    // Rank 2: d = 2 would leave b = 0, so d <= 1 whatever the penalty.
    {"zeroTailIsNotAllowed", {5, 2, 0, 0}, 1000, 0.0, -1, 0, 1},
    {"roundingBelowZeroIsZero", {5, 2, -1e-17, -1e-16}, 1000, 0.0, -1, 0, 1},
    {"tinyTailIsRankDeficiency", {5, 2, 1e-14, 1e-15}, 1000, 0.0, -1, 0, 1},
    {"allZero", {0, 0, 0}, 10, std::log(10.0), -1, 0, 0},
    {"singleValue", {3}, 10, std::log(10.0), -1, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, LikelihoodDimension, ::testing::ValuesIn(dimensionCases),
                         [](const ::testing::TestParamInfo<DimensionCase>& info) { return info.param.name; });

TEST(LikelihoodDimensionProfile, HandWorkedValuesAndCount) {
  const Eigen::Vector4d values(4, 1, 1, 1);
  const double constant = 4 * (1 + std::log(2 * M_PI));
  EXPECT_NEAR(ppcaProfileLoglik(values, 10, 0), -5 * (4 * std::log(1.75) + constant), 1e-12);
  EXPECT_NEAR(ppcaProfileLoglik(values, 10, 1), -5 * (std::log(4.0) + constant), 1e-12);
  EXPECT_EQ(ppcaProfileLoglik(Eigen::Vector3d(2, 0, 0), 10, 1), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(ppcaProfileLoglik(values, 10, 4), -std::numeric_limits<double>::infinity());
  // d = 2 in r = 5: 7 for the directions (10 - 3 for orthonormality), 2 variances, b.
  EXPECT_DOUBLE_EQ(ppcaParameterCount(2, 5), 10.0);
  EXPECT_DOUBLE_EQ(ppcaParameterCount(0, 5), 1.0);
}

// The profile is the Gaussian log-likelihood of the data at the probabilistic
// PCA's maximum: rebuild the covariance Q diag(lambda) Q' + b (I - QQ') and
// sum the log densities directly.
TEST(LikelihoodDimensionProfile, IsTheGaussianLogLikelihoodAtTheMaximum) {
  std::mt19937 engine(11);
  const int n = 40, r = 5;
  Eigen::MatrixXd z = testsupport::randomMatrix(n, r, engine);
  z.col(0) *= 3.0;
  z.col(1) *= 2.0;
  const Eigen::RowVectorXd mean = z.colwise().mean();
  const Eigen::MatrixXd centred = z.rowwise() - mean;
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(centred.transpose() * centred / n);
  const Eigen::VectorXd values = solver.eigenvalues().reverse();
  const Eigen::MatrixXd vectors = solver.eigenvectors().rowwise().reverse();
  for (int d = 0; d < 2 * r; ++d) {
    // d < r: the own residual variance; then d - r directions with a fixed b.
    const bool fixedResidual = d >= r;
    const int nbKept = fixedResidual ? d - r : d;
    const double b = fixedResidual ? 0.7 : values.tail(r - d).mean();
    const Eigen::MatrixXd Q = vectors.leftCols(nbKept);
    const Eigen::MatrixXd covariance =
        Q * values.head(nbKept).asDiagonal() * Q.transpose() +
        b * (Eigen::MatrixXd::Identity(r, r) - Q * Q.transpose());
    const Eigen::LLT<Eigen::MatrixXd> llt(covariance);
    const double logDet = 2 * llt.matrixL().toDenseMatrix().diagonal().array().log().sum();
    double direct = 0;
    for (int i = 0; i < n; ++i) {
      const Eigen::VectorXd x = centred.row(i).transpose();
      direct += -0.5 * (r * std::log(2 * M_PI) + logDet + x.dot(llt.solve(x)));
    }
    const double profile = fixedResidual ? ppcaProfileLoglikFixedResidual(values, n, nbKept, b)
                                         : ppcaProfileLoglik(values, n, nbKept);
    EXPECT_NEAR(profile, direct, 1e-9 * std::abs(direct)) << "d = " << nbKept << ", fixed b " << fixedResidual;
  }
}

// (4, 1, 1, 1), W = 10, log 10, b fixed. At b = 1 the brackets are 7, 5.386,
// 5.386, 5.386 for d = 0..3: the first direction gains 8.07 for 4 parameters
// (4.61); directions of variance b gain nothing. At b = 0.25 the brackets are
// 22.46, 10.23, 9.61, 7.00: a tail far above b keeps every direction.
TEST(LikelihoodDimensionFixedResidual, KeepsDirectionsFarFromTheCommonResidual) {
  LikelihoodDimensionInput input;
  input.values = Eigen::Vector4d(4, 1, 1, 1);
  input.weight = 10;
  input.logPenalty = std::log(10.0);
  input.commonResidualVar = 1.0;
  EXPECT_EQ(likelihoodDimension(input), 1);
  EXPECT_NEAR(ppcaProfileLoglikFixedResidual(input.values, 10, 0, 1.0), -5 * (7 + 4 * std::log(2 * M_PI)), 1e-12);
  input.commonResidualVar = 0.25;
  EXPECT_EQ(likelihoodDimension(input), 3);
  EXPECT_NEAR(ppcaProfileLoglikFixedResidual(input.values, 10, 2, 0.25),
              -5 * (std::log(4.0) + 2 + 2 * std::log(0.25) + 8 + 4 * std::log(2 * M_PI)), 1e-12);
  EXPECT_EQ(ppcaProfileLoglikFixedResidual(input.values, 10, 1, 0.0), -std::numeric_limits<double>::infinity());
  input.commonResidualVar = -1.0;
  EXPECT_THROW(likelihoodDimension(input), std::invalid_argument);
}

// Directions of less variance than the fixed residual are never kept, however
// much likelihood they would add at this residual: (10, 5, 0.5, 0.4, 0.1)
// at b = 1 keeps at most the two directions above 1, while at b = 0.05 every
// eigenvalue is above b and a large weight keeps all four that leave a tail.
TEST(LikelihoodDimensionFixedResidual, KeepsOnlyDirectionsAboveTheCommonResidual) {
  LikelihoodDimensionInput input;
  input.values = (Eigen::VectorXd(5) << 10, 5, 0.5, 0.4, 0.1).finished();
  input.weight = 1e4;
  input.logPenalty = std::log(1e4);
  input.commonResidualVar = 1.0;
  EXPECT_EQ(likelihoodDimension(input), 2);
  // the likelihood alone would have kept the small ones
  EXPECT_GT(ppcaProfileLoglikFixedResidual(input.values, 1e4, 4, 1.0) -
                ppcaProfileLoglikFixedResidual(input.values, 1e4, 2, 1.0),
            (ppcaParameterCount(4, 5) - ppcaParameterCount(2, 5)) * input.logPenalty / 2);
  input.commonResidualVar = 0.05;
  EXPECT_EQ(likelihoodDimension(input), 4);
}

TEST(LikelihoodDimensionErrors, RefusesInputWithoutADensity) {
  LikelihoodDimensionInput input;
  EXPECT_THROW(likelihoodDimension(input), std::invalid_argument);  // no eigenvalue
  input.values = Eigen::Vector3d(3, 2, 1);
  input.weight = 0.0;
  EXPECT_THROW(likelihoodDimension(input), std::invalid_argument);
  input.weight = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(likelihoodDimension(input), std::invalid_argument);
  input.weight = 10;
  input.values(1) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(likelihoodDimension(input), std::invalid_argument);
  input.values(1) = 2;
  input.logPenalty = std::numeric_limits<double>::infinity();
  EXPECT_THROW(likelihoodDimension(input), std::invalid_argument);
}
