#ifndef CORVALANE_FITTEDPARAMETERS_H
#define CORVALANE_FITTEDPARAMETERS_H

#include <Eigen/Dense>
#include <vector>

// What a scoring reports of its fit beyond the partition, at the caller's
// scale (see IModel::scaleExponent), for the entry point to hand back.
// A scoring that has no cluster means or principal functions of its own
// leaves hasClusterModels false and the rest empty.
struct FittedParameters {
  Eigen::MatrixXd scoresVar;  // K x m variances of the kept scores

  bool hasClusterModels = false;
  int rank = 0;                            // p', the dimension of the function space
  Eigen::MatrixXd means;                   // K x p cluster means, basis coefficients
  Eigen::MatrixXd priorProportions;        // 1 x K proportions the last E-step used
  Eigen::VectorXd residualVar;             // K residual variances
  std::vector<Eigen::MatrixXd> harmonics;  // K matrices p x d_k

  bool hasSubspace = false;                // a subspace common to all clusters:
  Eigen::MatrixXd subspace;                // p x q, its functions
  Eigen::VectorXd subspaceCentre;          // p, the mean of all curves
  Eigen::VectorXd outsideVar;              // the variances outside it, one per column of
  Eigen::MatrixXd outsideHarmonics;        // p x (p' - q): the principal functions there;
                                           // none: one variance for all dimensions outside
};

#endif
