/*
 * Compares cluster weights with the least weight a Gaussian needs, and words the outcome. The two
 * tooFew predicates answer yes or no for a caller that refuses a state, while flaggedClusters
 * builds records from a posterior matrix. A record carries the numbers its rule was judged on, so
 * degenerateReason can write its sentence without the fit at hand.
 */
#include "model/rules/Degenerate.h"

#include <cstdio>

namespace {

// Below the bound by more than rounding: a weight summed from posteriors
// that add up to exactly d + 2 curves is not flagged.
constexpr double weightRounding = 1e-8;

std::string format(const char* pattern, double value) {
  // snprintf cuts a longer text to fit and still ends it with a null character.
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace

const char* degenerateRuleName(DegenerateRule rule) {
  switch (rule) {
    case DegenerateRule::dimensionPlusTwo: return "dimensionPlusTwo";
    case DegenerateRule::twoCurves: return "twoCurves";
    case DegenerateRule::ownResidual: return "ownResidual";
    case DegenerateRule::pooledCovariance: return "pooledCovariance";
    case DegenerateRule::zeroVariance: return "zeroVariance";
  }
  return "";
}

// Negated so that a NaN weight counts as too few. With r = 3, a weight of 3.9 is refused and 4 is
// accepted.
bool tooFewForOwnResidual(double weight, int r) { return !(weight >= r + 1); }

// With K = 3 and d = 2 the pooled weight must reach 6; NaN is refused here as well.
bool tooFewForPooledCovariance(double pooledWeight, int K, int d) { return !(pooledWeight >= K + d + 1); }

std::vector<DegenerateCluster> flaggedClusters(const Eigen::MatrixXd& tik, const Eigen::VectorXi& dimensions,
                                               bool meanOnly) {
  std::vector<DegenerateCluster> out;
  for (Eigen::Index k = 0; k < tik.cols(); ++k) {
    const double weight = tik.col(k).sum();
    // A cluster beyond the end of dimensions is taken as d = 0, which asks for a weight of 2.
    const int d = k < dimensions.size() ? dimensions(k) : 0;
    const double need = meanOnly ? 2.0 : d + 2.0;
    // With d = 2 the need is 4: a weight of 3.999999995 passes as rounding, 3.9 is flagged. The
    // cluster number is stored from 1, and space stays 0 because neither of these two rules reads
    // it.
    if (weight < need - weightRounding)
      out.push_back({static_cast<int>(k) + 1,
                     meanOnly ? DegenerateRule::twoCurves : DegenerateRule::dimensionPlusTwo, weight, need, d,
                     0});
  }
  return out;
}

std::string degenerateReason(const DegenerateCluster& c) {
  const std::string cluster = "cluster " + std::to_string(c.cluster);
  const std::string holds = " holds a weight of " + format("%.3g", c.weight) + " curves";
  // Each case reads only the fields its rule fills; pooledCovariance leaves out the cluster's
  // name, since its weight belongs to all clusters together.
  switch (c.rule) {
    case DegenerateRule::dimensionPlusTwo:
      return cluster + holds + ", below its dimension + 2 = " + format("%g", c.need);
    case DegenerateRule::twoCurves:
      return cluster + holds + ", below 2";
    case DegenerateRule::ownResidual:
      return cluster + holds + ", fewer than the r + 1 = " + std::to_string(c.space + 1) +
             " that a residual variance of its own needs in the r = " + std::to_string(c.space) +
             " dimensions of its space";
    case DegenerateRule::pooledCovariance:
      return "the clusters hold a weight of " + format("%.3g", c.weight) + " curves, fewer than the K + d + 1 = " +
             format("%g", c.need) + " that their common covariance of d = " + std::to_string(c.dimension) +
             " directions needs";
    case DegenerateRule::zeroVariance:
      return cluster + " has a variance of zero at a weight of " + format("%.3g", c.weight) +
             " curves: they lie in fewer dimensions than its d = " + std::to_string(c.dimension) +
             " directions and a residual need";
  }
  return cluster;
}
