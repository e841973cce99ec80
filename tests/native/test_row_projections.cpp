// The curves' coordinates along directions against Eigen's product, with a
// last block shorter than the others, and the same bits on every thread count.

#include <gtest/gtest.h>

#include "model/kernels/RowBlocks.h"
#include "model/kernels/RowProjections.h"

using Eigen::MatrixXd;

TEST(RowProjections, EqualEigensProductOnEveryThreadCount) {
  const MatrixXd x = MatrixXd::Random(5000 + 37, 13);
  const MatrixXd q = MatrixXd::Random(13, 3);
  const MatrixXd reference = x * q;
  const Eigen::Index previous = rowblocks::setMinRowsPerThread(600);
  const MatrixXd one = projectRows(x, q, 1);
  EXPECT_LT((one - reference).cwiseAbs().maxCoeff(), 1e-12 * reference.cwiseAbs().maxCoeff());
  for (int threads : {2, 5}) EXPECT_TRUE(projectRows(x, q, threads) == one) << threads;
  rowblocks::setMinRowsPerThread(previous);
  EXPECT_EQ(projectRows(MatrixXd(0, 13), q, 1).rows(), 0);
}
