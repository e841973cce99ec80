// The k-means start: Hartigan and Wong's algorithm on hand-worked cases, its
// faults, and the choice of the best start whatever the threads.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "model/starts/KMeans.h"

using Eigen::MatrixXd;

namespace {

// Six points on a line, two groups of three.
MatrixXd twoGroupsOnALine() {
  MatrixXd x(6, 1);
  x << 0, 1, 2, 10, 11, 12;
  return x;
}

MatrixXd centres(std::initializer_list<double> values) {
  MatrixXd c(static_cast<Eigen::Index>(values.size()), 1);
  Eigen::Index i = 0;
  for (double v : values) c(i++, 0) = v;
  return c;
}

}  // namespace

TEST(KMeans, MovesPointsToTheGroupsFromCentresInOneGroup) {
  // From centres 0 and 1, the first assignment is {0} and {1, 2, 10, 11, 12};
  // the transfers of 1 and 2 (each lowers the within sum of squares) end at
  // the groups, whose within sums of squares are 2 + 2.
  const KMeansResult r = hartiganWongKMeans(twoGroupsOnALine(), {centres({0, 1})}, 50, 1);
  ASSERT_EQ(r.fault, 0);
  const std::vector<int> expected{1, 1, 1, 2, 2, 2};
  EXPECT_EQ(std::vector<int>(r.cluster.data(), r.cluster.data() + 6), expected);
  EXPECT_DOUBLE_EQ(r.withinSS, 4.0);
}

TEST(KMeans, FaultsAsStatsKmeansStops) {
  const MatrixXd x = twoGroupsOnALine();
  // every point nearer 100 than 101: the second cluster starts empty
  EXPECT_EQ(hartiganWongKMeans(x, {centres({100, 101})}, 50, 1).fault, 1);
  // a failing start fails the whole call, as it stops stats::kmeans()
  EXPECT_EQ(hartiganWongKMeans(x, {centres({0, 10}), centres({100, 101})}, 50, 1).fault, 1);
  // K must be in [2, n)
  EXPECT_EQ(hartiganWongKMeans(x, {centres({0})}, 50, 1).fault, 3);
  EXPECT_EQ(hartiganWongKMeans(x, {centres({0, 1, 2, 10, 11, 12})}, 50, 1).fault, 3);
}

TEST(KMeans, KeepsTheFirstBestStartOnAnyThreads) {
  std::mt19937 generator(7);
  std::normal_distribution<double> noise(0.0, 1.0);
  MatrixXd x(300, 3);
  for (Eigen::Index i = 0; i < x.rows(); ++i)
    for (Eigen::Index j = 0; j < x.cols(); ++j) x(i, j) = noise(generator) + (i % 4 == 0 ? 3.0 : 0.0);
  std::vector<MatrixXd> starts;
  for (int s = 0; s < 7; ++s) starts.push_back(x.middleRows(5 * s, 4));
  const KMeansResult one = hartiganWongKMeans(x, starts, 50, 1);
  ASSERT_EQ(one.fault, 0);
  double best = 0.0;
  for (std::size_t s = 0; s < starts.size(); ++s) {
    const KMeansResult alone = hartiganWongKMeans(x, {starts[s]}, 50, 1);
    if (s == 0 || alone.withinSS < best) best = alone.withinSS;
  }
  EXPECT_EQ(one.withinSS, best);
  for (int threads : {2, 3, 8}) {
    const KMeansResult many = hartiganWongKMeans(x, starts, 50, threads);
    EXPECT_EQ(many.withinSS, one.withinSS) << threads;
    EXPECT_EQ(many.cluster, one.cluster) << threads;
  }
}
