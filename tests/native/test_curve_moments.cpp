// The check that curves vary: hand-worked moments, exact zeros for equal
// curves, and the same ratio at any scale.

#include <gtest/gtest.h>

#include <cmath>

#include "model/curves/CurveMoments.h"

using Eigen::MatrixXd;

TEST(CurveMoments, HandWorkedInAGramGeometry) {
  // Curves (0, 0), (2, 0), (1, 3) with W = diag(1, 2): |x|^2_W = 0, 4, 19;
  // mean (1, 1), centred (-1, -1), (1, -1), (0, 2): norms 3, 3, 8.
  MatrixXd x(3, 2);
  x << 0, 0, 2, 0, 1, 3;
  MatrixXd W = MatrixXd::Zero(2, 2);
  W.diagonal() << 1, 2;
  const CurveMoments m = curveMoments(x, W);
  EXPECT_NEAR(m.size, 23.0 / 3.0, 1e-14);
  EXPECT_NEAR(m.spread, 14.0 / 3.0, 1e-14);
}

TEST(CurveMoments, EqualCurvesHaveNoSpreadAtAnyScale) {
  for (double scale : {1.0, std::ldexp(1.0, 700), std::ldexp(1.0, -700)}) {
    // 1500 rows: several blocks
    MatrixXd x = MatrixXd::Constant(1500, 3, 0.7 * scale);
    x.col(1) *= -3.0;
    const CurveMoments m = curveMoments(x, MatrixXd::Identity(3, 3));
    EXPECT_EQ(m.spread, 0.0) << scale;
    EXPECT_GT(m.size, 0.0) << scale;
    EXPECT_TRUE(std::isfinite(m.size)) << scale;
  }
}

TEST(CurveMoments, TheRatioDoesNotDependOnTheScale) {
  MatrixXd x(4, 2);
  x << 1, 2, 3, -1, 0.5, 0, 2, 2;
  const MatrixXd W = (MatrixXd(2, 2) << 2, 0.5, 0.5, 1).finished();
  const CurveMoments plain = curveMoments(x, W);
  const CurveMoments huge = curveMoments(x * std::ldexp(1.0, 600), W);
  EXPECT_NEAR(huge.spread / huge.size, plain.spread / plain.size, 1e-14);
}
