#include "model/pca/ScreeRule.h"

#include <cmath>

int screeDimension(const Eigen::VectorXd& values, double thd) {
  const int nbValues = static_cast<int>(values.size());
  Eigen::VectorXd v = values;
  for (int j = 0; j < nbValues; ++j)
    if (v(j) < 0.0) v(j) = 0.0;  // rounding below zero counts as zero; NaN stays

  const int nbGaps = nbValues - 1;
  if (nbGaps <= 1) return nbGaps < 0 ? 0 : nbGaps;
  Eigen::VectorXd gaps(nbGaps);
  for (int j = 0; j < nbGaps; ++j) gaps(j) = std::abs(v(j + 1) - v(j));
  double largestGap = gaps(0);
  for (int j = 1; j < nbGaps; ++j)
    if (gaps(j) > largestGap) largestGap = gaps(j);

  // tail[c] = largest of the gaps c..nbGaps-1, as a running maximum from the end.
  Eigen::VectorXd tail(nbGaps);
  tail(nbGaps - 1) = gaps(nbGaps - 1);
  for (int j = nbGaps - 2; j >= 0; --j) tail(j) = gaps(j) > tail(j + 1) ? gaps(j) : tail(j + 1);

  const double bound = thd * largestGap;
  for (int c = 1; c < nbGaps; ++c)
    if (bound > tail(c)) return c;
  return nbGaps;
}
