#ifndef CORVALANE_COMMONCOVARIANCE_H
#define CORVALANE_COMMONCOVARIANCE_H

// The form in which all clusters share one covariance: common principal
// directions, their variances and one residual variance; the clusters
// differ in their means and proportions only. Its M-step is the PCA of the
// pooled within-cluster covariance sum_k S_k / sum_k W_k, with S_k the
// scatter of cluster k about its own mean.

#include <Eigen/Dense>
#include <vector>

#include "model/kernels/WeightedMoments.h"
#include "model/pca/DimensionChoice.h"

struct CommonCovariance {
  double weight = 0.0;      // sum of the clusters' weights
  Eigen::VectorXd values;   // r eigenvalues of the pooled covariance, decreasing, >= 0
  Eigen::MatrixXd vectors;  // r x r, matching columns
  int dimension = 0;        // d, common to all clusters
  double residualVar = 0.0; // b = mean of values(d..r-1); 0: no density (degenerate)

  // The d leading directions and their variances.
  Eigen::Ref<const Eigen::MatrixXd> directions() const { return vectors.leftCols(dimension); }
  Eigen::Ref<const Eigen::VectorXd> variances() const { return values.head(dimension); }
};

// From the clusters' weighted moments (their scatter matrices are read in the
// lower triangle; clusters of zero weight add nothing), d by choice with the
// pooled weight. Throws
// std::invalid_argument when no cluster has weight or the moments disagree in
// dimension, std::runtime_error when the eigen-decomposition fails.
CommonCovariance commonCovariance(const std::vector<WeightedMoments>& moments,
                                  const DimensionChoice& choice);

#endif
