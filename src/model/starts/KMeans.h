#ifndef CORVALANE_KMEANS_H
#define CORVALANE_KMEANS_H

// Hartigan and Wong's k-means (Applied Statistics algorithm AS 136), step for
// step as R's stats::kmeans() runs it, so that the same initial centres give
// the same partition; several starts share the threads, and the best (the
// smallest within sum of squares, the first of equals) is kept whatever
// their number.

#include <Eigen/Dense>
#include <vector>

struct KMeansResult {
  // 0 when every start ran; 1 when a start left a cluster empty after its
  // first assignment, 3 when K is not in [2, n) (stats::kmeans() stops on
  // both, so then no partition is returned).
  int fault = 0;
  Eigen::VectorXi cluster;  // n labels 1..K of the best start
  double withinSS = 0.0;    // its total within sum of squares
};

// points n x p; starts: the initial centres of every start, K x p each;
// iterations: the limit of stats::kmeans()'s iter.max.
KMeansResult hartiganWongKMeans(const Eigen::Ref<const Eigen::MatrixXd>& points,
                                const std::vector<Eigen::MatrixXd>& starts, int iterations,
                                int threads);

#endif
