#ifndef CORVALANE_FUNPCA_H
#define CORVALANE_FUNPCA_H

#include <Eigen/Dense>

// Result of one weighted functional PCA; working storage of the M-step.
struct funPca {
  Eigen::MatrixXd scores;     // n x c, unit-norm curve-space eigenvectors; rows of left-out curves are 0
  Eigen::VectorXd values;     // c kept eigenvalues, decreasing
  Eigen::VectorXd varprop;    // each kept eigenvalue over the sum of all of them
  Eigen::MatrixXd harmonics;  // p x h basis coefficients of the principal functions
};

#endif
