// A cluster's dimension by the scree rule (see ScreeRule.h) on the
// eigenvalues of its last PCA.

#include <stdexcept>
#include <string>

#include "model/mixture/Model.h"
#include "model/pca/ScreeRule.h"

void Model::selectDimension(int k) {
  if (pca.values.size() == 0)
    throw std::runtime_error(
        "cluster " + std::to_string(k + 1) +
        " has no principal component: its posterior weights are all zero or too small "
        "to pass the weight threshold, so the cluster is empty");
  param.dimensions(k) = screeDimension(pca.values, thd);
}
