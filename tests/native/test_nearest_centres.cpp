// Every curve's nearest centre for several partitions at once: against the
// distances computed directly, the first of equal centres, any thread count.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "model/starts/NearestCentres.h"

using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

// The products and offsets of centres c (K x q) in the coordinates x M.
void addCentres(const MatrixXd& map, const MatrixXd& centres, MatrixXd& products, VectorXd& offsets) {
  const Eigen::Index used = products.cols();
  products.conservativeResize(map.rows(), used + centres.rows());
  offsets.conservativeResize(used + centres.rows());
  products.rightCols(centres.rows()) = 2.0 * map * centres.transpose();
  offsets.tail(centres.rows()) = centres.rowwise().squaredNorm();
}

int nearestByDistance(const Eigen::RowVectorXd& y, const MatrixXd& centres) {
  int best = 0;
  for (int k = 1; k < centres.rows(); ++k)
    if ((y - centres.row(k)).squaredNorm() < (y - centres.row(best)).squaredNorm()) best = k;
  return best + 1;
}

}  // namespace

TEST(NearestCentres, EachPartitionGivesTheNearestCentreInItsCoordinates) {
  std::mt19937 generator(11);
  std::normal_distribution<double> normal;
  auto random = [&](int r, int c) {
    MatrixXd m(r, c);
    for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = normal(generator);
    return m;
  };
  // more rows than one block, so that several threads share them
  const MatrixXd x = random(9000, 6);
  const std::vector<MatrixXd> maps = {random(6, 6), random(6, 2)};
  const std::vector<MatrixXd> centres = {random(4, 6), random(3, 2)};
  MatrixXd products(6, 0);
  VectorXd offsets(0);
  for (std::size_t s = 0; s < maps.size(); ++s) addCentres(maps[s], centres[s], products, offsets);
  const std::vector<int> sizes = {4, 3};
  const Eigen::MatrixXi one = nearestCentres(x, products, offsets, sizes, 1);
  ASSERT_EQ(one.rows(), 9000);
  ASSERT_EQ(one.cols(), 2);
  for (std::size_t s = 0; s < maps.size(); ++s) {
    const MatrixXd y = x * maps[s];
    int mismatches = 0;
    for (Eigen::Index i = 0; i < x.rows(); ++i)
      mismatches += one(i, static_cast<Eigen::Index>(s)) != nearestByDistance(y.row(i), centres[s]);
    EXPECT_EQ(mismatches, 0) << "partition " << s;
  }
  EXPECT_EQ(nearestCentres(x, products, offsets, sizes, 4), one);
}

TEST(NearestCentres, EqualCentresGiveTheFirst) {
  const MatrixXd x = MatrixXd::Random(10, 3);
  MatrixXd products(3, 0);
  VectorXd offsets(0);
  MatrixXd centres(3, 3);
  centres << 5, 5, 5, 0, 0, 0, 0, 0, 0;  // the second and third are the same
  addCentres(MatrixXd::Identity(3, 3) * 0.1, centres, products, offsets);
  const Eigen::MatrixXi labels = nearestCentres(x, products, offsets, {3}, 1);
  EXPECT_TRUE((labels.array() == 2).all());
}
