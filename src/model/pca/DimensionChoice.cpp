/*
 * Picks how many leading eigenvalues to keep, for one spectrum or for clusters that share a
 * residual variance. The rank cap is worked out first and bounds every rule; the scree result is
 * then either returned or used to lower the cap of the likelihood search. For a shared residual,
 * each weighted cluster first chooses on its own, then dimensions and pooled variance are updated
 * in turn until the dimensions repeat or the rounds run out.
 */
#include "model/pca/DimensionChoice.h"

#include <algorithm>
#include <stdexcept>

#include "model/pca/LikelihoodDimension.h"
#include "model/pca/RankTolerance.h"
#include "model/pca/ScreeRule.h"

namespace {

const int maxRounds = 50;

// One below the number of positive eigenvalues.
int rankCap(const Eigen::VectorXd& values) {
  int rank = 0;
  while (rank < values.size() && aboveRankTolerance(values(rank), values(0))) ++rank;
  // An all-zero spectrum has rank 0, as 0 > 0 fails, and the cap is then 0 rather than -1.
  return std::max(rank - 1, 0);
}

double pooledResidual(const std::vector<Eigen::VectorXd>& values, const std::vector<double>& weights,
                      const Eigen::VectorXi& dimensions) {
  // Weights 2 and 1, r = 3, d = 1 and 2, with tail sums 0.6 and 0.3, give trace 1.5 over 2 * 2 + 1
  // * 1 = 5, so b = 0.3.
  double trace = 0.0, nbDimensions = 0.0;
  for (size_t k = 0; k < values.size(); ++k) {
    if (!(weights[k] > 0.0)) continue;
    const int r = static_cast<int>(values[k].size());
    const int d = dimensions(static_cast<Eigen::Index>(k));
    trace += weights[k] * values[k].tail(r - d).cwiseMax(0.0).sum();
    nbDimensions += weights[k] * (r - d);
  }
  return nbDimensions > 0.0 ? trace / nbDimensions : 0.0;
}

}  // namespace

int chooseDimension(const Eigen::VectorXd& values, double weight, const DimensionChoice& choice,
                    double commonResidualVar) {
  if (values.size() == 0) return 0;
  int cap = rankCap(values);
  if (choice.fixed >= 0) return std::min(choice.fixed, cap);
  if (choice.rule != DimensionRule::likelihood) {
    const int scree = std::min(screeDimension(values, choice.thd), cap);
    if (choice.rule == DimensionRule::scree) return std::max(scree, std::min(choice.floor, cap));
    // With a rank cap of 6, a scree result of 2 and a floor of 3, the search stops at 3.
    cap = std::max(scree, std::min(choice.floor, cap));  // the floor may lift the scree cap
  }
  LikelihoodDimensionInput input;
  input.values = values;
  input.weight = weight;
  input.logPenalty = choice.logPenalty;
  input.cap = cap;
  input.floor = choice.floor;
  input.commonResidualVar = commonResidualVar;
  return likelihoodDimension(input);
}

CommonResidualDimensions commonResidualDimensions(const std::vector<Eigen::VectorXd>& values,
                                                  const std::vector<double>& weights,
                                                  const DimensionChoice& choice) {
  return commonResidualDimensions(values, weights,
                                  std::vector<DimensionChoice>(values.size(), choice));
}

CommonResidualDimensions commonResidualDimensions(const std::vector<Eigen::VectorXd>& values,
                                                  const std::vector<double>& weights,
                                                  const std::vector<DimensionChoice>& choices) {
  if (values.size() != weights.size() || values.size() != choices.size())
    throw std::invalid_argument("one weight per cluster's eigenvalues is needed");
  const Eigen::Index K = static_cast<Eigen::Index>(values.size());
  CommonResidualDimensions out;
  out.dimensions = Eigen::VectorXi::Zero(K);
  if (K == 0) return out;
  // Clusters without weight are skipped here and in the rounds, because likelihoodDimension throws
  // on a weight that is not positive.
  for (Eigen::Index k = 0; k < K; ++k)
    if (weights[k] > 0.0) out.dimensions(k) = chooseDimension(values[k], weights[k], choices[k]);
  out.residualVar = pooledResidual(values, weights, out.dimensions);
  // The first choice alone decides whether rounds run, though each call reads its own choices[k].
  const bool dependsOnResidual = choices[0].fixed < 0 && choices[0].rule != DimensionRule::scree;
  for (int round = 0; dependsOnResidual && round < maxRounds && out.residualVar > 0.0; ++round) {
    Eigen::VectorXi next = out.dimensions;
    for (Eigen::Index k = 0; k < K; ++k)
      if (weights[k] > 0.0)
        next(k) = chooseDimension(values[k], weights[k], choices[k], out.residualVar);
    if (next == out.dimensions) break;
    out.dimensions = next;
    // Pooled again after each change, so the returned b matches the returned dimensions even when
    // the rounds run out.
    out.residualVar = pooledResidual(values, weights, out.dimensions);
  }
  return out;
}
