#ifndef CORVALANE_SCREERULE_H
#define CORVALANE_SCREERULE_H

#include <Eigen/Dense>

// The scree rule on a decreasing list of eigenvalues, free of any model: the
// components before the point where every remaining gap between successive
// eigenvalues is below thd times the largest gap. Negative values (rounding)
// count as zero, NaN stays (and fails every comparison). Model::selectDimension
// applies it to a cluster's PCA; callers that hold eigenvalues but no model
// call it directly.
int screeDimension(const Eigen::VectorXd& values, double thd);

#endif
