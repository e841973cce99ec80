// A cluster's dimension by the scree rule: keep the components before the
// point where every remaining gap between successive eigenvalues is below thd
// times the largest gap.

#include <cmath>
#include <stdexcept>
#include <string>

#include "model/Model.h"

void Model::selectDimension(int k) {
  const int nbValues = static_cast<int>(pca.values.size());
  if (nbValues == 0)
    throw std::runtime_error(
        "cluster " + std::to_string(k + 1) +
        " has no principal component: its posterior weights are all zero or too small "
        "to pass the weight threshold, so the cluster is empty");

  Eigen::VectorXd v = pca.values;
  for (int j = 0; j < nbValues; ++j)
    if (v(j) < 0.0) v(j) = 0.0;  // rounding below zero counts as zero; NaN stays

  const int nbGaps = nbValues - 1;
  if (nbGaps <= 1) {
    param.dimensions(k) = nbGaps;
    return;
  }
  Eigen::VectorXd gaps(nbGaps);
  for (int j = 0; j < nbGaps; ++j) gaps(j) = std::abs(v(j + 1) - v(j));
  double largestGap = gaps(0);
  for (int j = 1; j < nbGaps; ++j)
    if (gaps(j) > largestGap) largestGap = gaps(j);

  // tail[c] = largest of the gaps c..nbGaps-1, as a running maximum from the end.
  Eigen::VectorXd tail(nbGaps);
  tail(nbGaps - 1) = gaps(nbGaps - 1);
  for (int j = nbGaps - 2; j >= 0; --j)
    tail(j) = gaps(j) > tail(j + 1) ? gaps(j) : tail(j + 1);

  const double bound = thd * largestGap;
  int dimension = nbGaps;
  for (int c = 1; c < nbGaps; ++c) {
    if (bound > tail(c)) {
      dimension = c;
      break;
    }
  }
  param.dimensions(k) = dimension;
}
