#ifndef CORVALANE_PARAM_H
#define CORVALANE_PARAM_H

#include <Eigen/Dense>
#include <vector>

// Mixture parameters. A copy refers to the model's score array without owning
// it: only the model allocates and releases clusterScores.
struct param {
  Eigen::MatrixXd proportions;             // 1 x K mixing proportions
  Eigen::MatrixXd scoresMean;              // K x m weighted means of the kept scores
  Eigen::MatrixXd scoresVar;               // K x m weighted variances of the kept scores
  Eigen::MatrixXd* clusterScores = nullptr;  // K matrices, n x d_k; not owned here
  Eigen::VectorXi dimensions;              // d_k, components kept per cluster
  // Projection scoring only (empty otherwise):
  Eigen::MatrixXd means;                   // K x p cluster means, basis coefficients
  std::vector<Eigen::MatrixXd> harmonics;  // K matrices p x d_k, unit-L2 principal functions
  Eigen::VectorXd residualVar;             // K residual variances b_k; 0 for a degenerate cluster
  Eigen::MatrixXd priorProportions;        // 1 x K proportions of the M-step, which the E-step used
};

#endif
