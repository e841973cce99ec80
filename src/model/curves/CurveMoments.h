#ifndef CORVALANE_CURVEMOMENTS_H
#define CORVALANE_CURVEMOMENTS_H

// Whether curves vary, and at which scales: the mean squared L2 norm of the
// centred curves and of the curves, and the curves counted by the scale of
// their largest coefficient, in one pass over blocks of rows and with no copy
// of the curves.

#include <Eigen/Dense>

struct CurveMoments {
  double spread = 0.0;  // mean of |x_i - mean|^2_W
  double size = 0.0;    // mean of |x_i|^2_W
  // the curves by the binary exponent of their largest coefficient, in the
  // same pass (see addRowExponentCounts())
  Eigen::VectorXi scaleCounts;
};

// Both at the scale of the largest coefficient when the squares would
// otherwise overflow or underflow (the caller compares them, so a common
// scale changes nothing). The spread is taken about the first curve, whose
// distance to the mean is of the order of the spread itself, so that the
// sums lose no digits to the part all curves share: curves that are all the
// same have a spread of exactly 0.
CurveMoments curveMoments(const Eigen::Ref<const Eigen::MatrixXd>& coefs,
                          const Eigen::MatrixXd& basisProd);

#endif
