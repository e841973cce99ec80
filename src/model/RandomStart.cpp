// Random starts, drawn from the fit's own generator.

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "model/ClusterCounts.h"
#include "model/Model.h"

namespace {
IRandomSource& sourceOf(const IModel& model) {
  if (model.randomSource == nullptr)
    throw std::logic_error("the model has no random source for its random starts");
  return *model.randomSource;
}
}  // namespace

// A random start is a new state: a cluster emptied before it no longer is.
void Model::initRandomPartition() {
  IRandomSource& source = sourceOf(*this);
  empty = false;
  scoring->posteriorsChanged();
  const int n = static_cast<int>(coefs.rows());
  tik = Eigen::MatrixXd::Zero(n, clusterCount(K));
  for (int i = 0; i < n; ++i) {
    const double u = source.draw() / static_cast<double>(IRandomSource::randMax);
    if (K < 1) continue;
    int k = 0;
    while (k < K - 1 && !(static_cast<double>(k + 1) / K > u)) ++k;
    tik(i, k) = 1.0;
  }
  if (known) imposeKnownPosteriors(*known, tik);
}

void Model::initRandomTik() {
  empty = false;
  scoring->posteriorsChanged();
  const int n = static_cast<int>(coefs.rows());
  const int nbClusters = clusterCount(K);
  tik.resize(n, nbClusters);
  if (nbClusters == 0) return;
  IRandomSource* source = K > 1 ? &sourceOf(*this) : nullptr;
  // Sorted uniform cut points of [0, 1]: their spacings are uniform on the simplex.
  std::vector<double> cuts(nbClusters + 1, 0.0);
  cuts[nbClusters] = 1.0;
  for (int i = 0; i < n; ++i) {
    for (int j = 1; j < nbClusters; ++j)
      cuts[j] = source->draw() / static_cast<double>(IRandomSource::randMax);
    std::sort(cuts.begin(), cuts.end());
    for (int k = 0; k < nbClusters; ++k) tik(i, k) = cuts[k + 1] - cuts[k];
  }
  // drawn for every curve, so that a curve's draws do not depend on which are known
  if (known) imposeKnownPosteriors(*known, tik);
}
