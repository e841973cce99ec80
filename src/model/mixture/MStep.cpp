// M-step: the model checks what its callers give, the scoring fits the
// clusters (see IClusterScoring::mStep).

#include <algorithm>
#include <stdexcept>
#include <string>

#include "model/rules/InputContract.h"
#include "model/mixture/Model.h"

void Model::mStep(bool increaseDimension) { scoring->mStep(*this, increaseDimension); }

void Model::mStepFixedDimension(Eigen::VectorXi dimensions) {
  // The length is checked before the loop indexes dimensions by cluster. A dimension of 0 passes;
  // a negative one throws before the scoring changes anything.
  requireOneDimensionPerCluster(dimensions.size(), K);
  for (int k = 0; k < K; ++k)
    if (dimensions(k) < 0)
      throw std::invalid_argument("fixedDimension must not be negative (cluster " +
                                  std::to_string(k + 1) + ")");
  scoring->mStepFixedDimension(*this, dimensions);
}

void Model::selectDimensionNoDecrease(int k) {
  // Read before selectDimension overwrites the dimension, and capped by the eigenvalues at hand:
  // from 5 before, 3 eigenvalues and a scree choice of 2, the floor is 3 and so is the result.
  const int floor = std::min(param.dimensions(k), static_cast<int>(pca.values.size()));
  selectDimension(k);
  if (param.dimensions(k) < floor) param.dimensions(k) = floor;
}
