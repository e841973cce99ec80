// The power-of-two rescaling of curves near the ends of the double range.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "model/curves/ScaleExponent.h"

using Eigen::MatrixXd;

namespace {

struct ScaleCase {
  const char* name;
  double largest;  // largest absolute entry, placed among entries of 1
  // The e for which the largest entry lies in [2^e, 2^(e+1)), or 0 when that entry is within the
  // range left unscaled.
  int exponent;
};

class PowerOfTwoExponent : public ::testing::TestWithParam<ScaleCase> {};

}  // namespace

TEST_P(PowerOfTwoExponent, LeavesOrdinaryDataAndBringsExtremesToOne) {
  const ScaleCase& tc = GetParam();
  // The filler never exceeds the planted entry, so that entry is the largest in magnitude. A
  // filler of 1 is itself a power of two: even scaled by 2^-1023 it is an exact subnormal, so the
  // way back loses nothing.
  MatrixXd x = MatrixXd::Constant(3, 2, tc.largest == 0.0 ? 0.0 : std::min(1.0, tc.largest));
  // Negative, so a maximum taken without the absolute value would miss it.
  x(1, 1) = -tc.largest;
  const int e = powerOfTwoExponent(x);
  EXPECT_EQ(e, tc.exponent);
  if (e != 0) {
    // For 1e155 the exponent is 514, and 1e155 / 2^514 is about 1.86, inside [1, 2).
    const double scaled = timesPowerOfTwo(x, -e).cwiseAbs().maxCoeff();
    EXPECT_GE(scaled, 1.0);
    EXPECT_LT(scaled, 2.0);
    // exact: scaling back returns the data
    EXPECT_EQ(timesPowerOfTwo(timesPowerOfTwo(x, -e), e), x);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowerOfTwoExponent,
    ::testing::Values(ScaleCase{"zero", 0.0, 0}, ScaleCase{"one", 1.0, 0},
                      ScaleCase{"large", 1e70, 0}, ScaleCase{"small", 1e-70, 0},
                      ScaleCase{"edgeHigh", std::ldexp(1.9, maxSafeLog2), 0},
                      ScaleCase{"beyondHigh", std::ldexp(1.0, maxSafeLog2 + 1), maxSafeLog2 + 1},
                      ScaleCase{"beyondLow", std::ldexp(1.5, -minSafeLog2 - 1), -minSafeLog2 - 1},
                      ScaleCase{"huge", 1e155, 514}, ScaleCase{"tiny", 1e-165, -549},
                      ScaleCase{"largestDouble", 1.7e308, 1023}),
    [](const auto& info) { return std::string(info.param.name); });

// Eigen's maxCoeff needs at least one entry, so a matrix without rows has to be handled apart; it
// counts as data that needs no scaling.
TEST(PowerOfTwoExponentEdge, EmptyMatrixIsOrdinary) {
  EXPECT_EQ(powerOfTwoExponent(MatrixXd(0, 3)), 0);
}

TEST(ScaleExponent, LargestMagnitudeIsTheLargestAbsoluteEntryAtAnyShape) {
  std::mt19937 generator(3);
  std::normal_distribution<double> normal;
  // rows that are and are not multiples of the four running maxima
  for (const auto& shape : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {3, 5}, {8, 2}, {1001, 3}}) {
    Eigen::MatrixXd x(shape.first, shape.second);
    for (Eigen::Index i = 0; i < x.size(); ++i) x.data()[i] = normal(generator);
    if (x.size() > 0) x(x.rows() - 1, x.cols() - 1) = -7.5;  // the last, and negative
    // Taken from the whole matrix rather than assumed to be 7.5, so the check holds whatever the
    // normal draws are.
    const double expected = x.size() > 0 ? x.cwiseAbs().maxCoeff() : 0.0;
    EXPECT_EQ(largestMagnitude(x), expected) << shape.first << " x " << shape.second;
  }
  Eigen::MatrixXd withNaN = Eigen::MatrixXd::Constant(5, 2, 1.0);
  // Storage is by column, so the NaN comes after the -3 placed on the next line. A running maximum
  // that took the NaN over would lose the 3.
  withNaN(2, 1) = std::numeric_limits<double>::quiet_NaN();
  withNaN(4, 0) = -3.0;
  EXPECT_EQ(largestMagnitude(withNaN), 3.0);
}

TEST(ScaleExponent, RowsAreCountedByTheExponentOfTheirLargestEntry) {
  // more rows than one block of the pass, so that a later block is counted too
  Eigen::MatrixXd x = Eigen::MatrixXd::Zero(1030, 3);
  x.col(1).setConstant(1.5);                     // exponent 0
  x(7, 0) = -3.0;                                // 1: the largest entry counts, whatever its sign
  x(600, 2) = 1e20;                              // 66
  x(1029, 1) = 5e-324;                           // the smallest subnormal: -1074
  x.row(1000).setZero();                         // not counted
  x(1001, 0) = std::numeric_limits<double>::max();  // 1023
  x(1001, 1) = 0.0;
  Eigen::VectorXi counts = Eigen::VectorXi::Zero(nbExponents);
  addRowExponentCounts(x, counts);
  const auto at = [&](int e) { return counts(e - smallestExponent); };
  EXPECT_EQ(at(1), 1);
  EXPECT_EQ(at(66), 1);
  EXPECT_EQ(at(-1074), 1);
  EXPECT_EQ(at(1023), 1);
  EXPECT_EQ(at(0), 1030 - 5);
  EXPECT_EQ(counts.sum(), 1029);
}
