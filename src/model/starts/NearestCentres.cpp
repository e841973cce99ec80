/*
 * Labels every row for all partitions in one pass: each block of rows is multiplied once by the
 * centres of all partitions side by side, and each partition then picks the best score within its
 * own slice of columns.
 */
#include "model/starts/NearestCentres.h"

#include "model/kernels/RowBlocks.h"

Eigen::MatrixXi nearestCentres(const Eigen::Ref<const Eigen::MatrixXd>& coefs,
                               const Eigen::MatrixXd& products, const Eigen::VectorXd& offsets,
                               const std::vector<int>& sizes, int threads) {
  const Eigen::Index n = coefs.rows();
  Eigen::MatrixXi labels(n, static_cast<Eigen::Index>(sizes.size()));
  rowblocks::forEachBlock(n, 8 * rowblocks::blockRows, threads,
                          [&](Eigen::Index, Eigen::Index first, Eigen::Index rows, int) {
    Eigen::MatrixXd score = coefs.middleRows(first, rows) * products;
    score.rowwise() -= offsets.transpose();
    Eigen::Index column = 0;
    for (std::size_t s = 0; s < sizes.size(); ++s) {
      for (Eigen::Index i = 0; i < rows; ++i) {
        Eigen::Index best = 0;
        for (Eigen::Index k = 1; k < sizes[s]; ++k)
          if (score(i, column + k) > score(i, column + best)) best = k;
        labels(first + i, static_cast<Eigen::Index>(s)) = static_cast<int>(best) + 1;
      }
      // With sizes {2, 3}, partition 0 reads score columns 0 and 1, and partition 1 reads 2 to 4.
      column += sizes[s];
    }
  });
  return labels;
}
