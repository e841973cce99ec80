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
  // Eigenvector scoring: K matrices, n x d_k; not owned here. The projection
  // scoring scores the curves block by block and leaves them empty.
  Eigen::MatrixXd* clusterScores = nullptr;
  Eigen::VectorXi dimensions;              // d_k, components kept per cluster
  // Projection scoring only (empty otherwise):
  Eigen::MatrixXd means;                   // K x p cluster means, basis coefficients
  std::vector<Eigen::MatrixXd> harmonics;  // K matrices p x d_k, unit-L2 principal functions
  Eigen::VectorXd residualVar;             // K residual variances b_k; 0 for a degenerate cluster
  Eigen::MatrixXd priorProportions;        // 1 x K proportions of the M-step, which the E-step used
  std::vector<Eigen::MatrixXd> directions; // K matrices r x d_k, the principal directions Q_k in the clusters' coordinates
  Eigen::MatrixXd coordinateMeans;         // K x r, the means mu_k in the clusters' coordinates
};

#endif
