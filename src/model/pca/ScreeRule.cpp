#include "model/pca/ScreeRule.h"

#include <cmath>

int screeDimension(const Eigen::VectorXd& values, double thd) {
  const int nbGaps = static_cast<int>(values.size()) - 1;
  if (nbGaps <= 1) return nbGaps < 0 ? 0 : nbGaps;
  const Eigen::VectorXd v = values.cwiseMax(0.0);
  Eigen::VectorXd gaps(nbGaps);
  for (int j = 0; j < nbGaps; ++j) gaps(j) = std::abs(v(j + 1) - v(j));
  // tail(c) = largest of the gaps c..nbGaps-1.
  Eigen::VectorXd tail(nbGaps);
  tail(nbGaps - 1) = gaps(nbGaps - 1);
  for (int j = nbGaps - 2; j >= 0; --j) tail(j) = gaps(j) > tail(j + 1) ? gaps(j) : tail(j + 1);
  const double bound = thd * tail(0);
  for (int c = 1; c < nbGaps; ++c)
    if (bound > tail(c)) return c;
  return nbGaps;
}
