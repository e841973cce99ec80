/*
 * Turns a user's rule name into a DimensionRule, and counts a fit's free parameters by adding the
 * terms its form and space call for.
 */
#include "model/projection/ProjectionForm.h"

bool dimensionRuleNamed(const std::string& name, DimensionRule& rule) {
  if (name == "screeBic") {
    rule = DimensionRule::likelihoodBelowScree;
    return true;
  }
  if (name == "bic") {
    rule = DimensionRule::likelihood;
    return true;
  }
  if (name == "scree") {
    rule = DimensionRule::scree;
    return true;
  }
  // An unknown name leaves rule as the caller set it; matching is case-sensitive.
  return false;
}

namespace {

// d (r - (d + 1) / 2) directions and d variances.
long subspaceParameters(long d, long r) { return d * r - d * (d + 1) / 2 + d; }

}  // namespace

int projectionParameterCount(const ProjectionForm& form, const ProjectionSpace& space, int K,
                             const Eigen::VectorXi& dimensions) {
  const int rank = space.rank, r = space.subspaceDim;
  long count = static_cast<long>(K) - 1 + static_cast<long>(K) * r;
  if (r < rank) {
    const long outside = rank - r, variances = space.nbOutsideVariances;
    count += r * outside + outside + variances;
    if (variances > 1) count += outside * (outside - 1) / 2;
  }
  if (form.commonCovariance) {
    // maxCoeff needs a non-empty vector, hence the guard on K.
    const long d = K > 0 ? dimensions.head(K).maxCoeff() : 0;
    return static_cast<int>(count + subspaceParameters(d, r) + (d < r ? 1 : 0));
  }
  // With K = 2, r = rank = 3 and dimensions 1 and 2, count starts at 7 and gains 4, then 6: 17, or
  // 16 with a common residual.
  for (int k = 0; k < K; ++k) {
    const long d = dimensions(k);
    count += subspaceParameters(d, r) + (d < r && !form.commonResidual ? 1 : 0);
  }
  if (form.commonResidual) count += 1;
  return static_cast<int>(count);
}
