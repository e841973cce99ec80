#ifndef CORVALANE_CLUSTERCOUNTS_H
#define CORVALANE_CLUSTERCOUNTS_H

#include <Eigen/Dense>

// How many clusters a model of K has: none for a K below 1 (a model that was
// never given clusters), so that per-cluster storage is never sized negative.
inline int clusterCount(int K) { return K > 0 ? K : 0; }

// The mixing proportions that posteriors give: their column means, 1 x K.
// Not colwise().mean(): it reads the first entry of a column even with no curves.
inline Eigen::MatrixXd proportionsOf(const Eigen::MatrixXd& tik) {
  return tik.colwise().sum() / static_cast<double>(tik.rows());
}

#endif
