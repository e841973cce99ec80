/*
 * Prepares the right operand from q once, then each block of rows writes its own rows of the
 * shared result.
 */
#include "model/kernels/RowProjections.h"

#include "model/kernels/DirectionsProduct.h"
#include "model/kernels/RowBlocks.h"

Eigen::MatrixXd projectRows(const Eigen::Ref<const Eigen::MatrixXd>& x, const Eigen::MatrixXd& q,
                            int threads) {
  const Eigen::Index n = x.rows();
  Eigen::MatrixXd out(n, q.cols());
  if (n == 0 || q.cols() == 0) return out;
  const TallProductRight right(q);
  rowblocks::forEachBlock(n, rowblocks::blockRows, threads,
                          [&](Eigen::Index, Eigen::Index first, Eigen::Index m, int) {
    // x may view part of a larger matrix, so its columns lie outerStride() apart, while out's lie
    // exactly n apart.
    tallProduct(x.data() + first, m, x.outerStride(), right, out.data() + first, n);
  });
  return out;
}
