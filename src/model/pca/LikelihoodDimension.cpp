/*
 * Scores each candidate dimension of a decreasing spectrum by a log-likelihood less a parameter
 * penalty and returns the best. The input is checked first, because later steps read values(0) and
 * take logarithms. Negative values are then set to 0 and the search range is narrowed by the rank
 * and, when the residual variance is shared, by that variance too. Dimensions without a density
 * score minus infinity and so cannot win.
 */
#include "model/pca/LikelihoodDimension.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "model/pca/RankTolerance.h"

namespace {

const double twoPi = 6.283185307179586;

void checkInput(const LikelihoodDimensionInput& input) {
  if (input.values.size() == 0)
    throw std::invalid_argument("the dimension choice needs at least one eigenvalue");
  if (!input.values.allFinite())
    throw std::invalid_argument("the dimension choice was given eigenvalues that are not finite");
  if (!(input.weight > 0.0) || !std::isfinite(input.weight))
    throw std::invalid_argument("the dimension choice needs a positive, finite cluster weight");
  if (!std::isfinite(input.logPenalty))
    throw std::invalid_argument("the dimension choice needs a finite log penalty");
  if (!std::isfinite(input.commonResidualVar) || input.commonResidualVar < 0.0)
    throw std::invalid_argument("the dimension choice needs a common residual variance >= 0");
}

// Counts from the front and stops at the first failure, so it needs decreasing values and at least
// one of them.
int positiveRank(const Eigen::VectorXd& values) {
  const double largest = values(0);
  int rank = 0;
  while (rank < values.size() && aboveRankTolerance(values(rank), largest)) ++rank;
  return rank;
}

}  // namespace

double ppcaProfileLoglik(const Eigen::VectorXd& values, double weight, int d) {
  const int r = static_cast<int>(values.size());
  if (d < 0 || d >= r) return -std::numeric_limits<double>::infinity();
  double logKept = 0.0;
  for (int j = 0; j < d; ++j) {
    if (!(values(j) > 0.0)) return -std::numeric_limits<double>::infinity();
    logKept += std::log(values(j));
  }
  const double residual = values.tail(r - d).sum() / (r - d);
  if (!(residual > 0.0)) return -std::numeric_limits<double>::infinity();
  // The residual is the tail's own mean, so the tail's sum over it is r - d; the kept directions
  // add d, which together make the r times 1.0.
  return -weight / 2.0 * (logKept + (r - d) * std::log(residual) + r * (1.0 + std::log(twoPi)));
}

double ppcaProfileLoglikFixedResidual(const Eigen::VectorXd& values, double weight, int d,
                                      double residualVar) {
  const int r = static_cast<int>(values.size());
  // Unlike in ppcaProfileLoglik, d = r is allowed, because b is given and no mean of an empty tail
  // is taken.
  if (d < 0 || d > r || !(residualVar > 0.0)) return -std::numeric_limits<double>::infinity();
  double kept = 0.0;
  for (int j = 0; j < d; ++j) {
    if (!(values(j) > 0.0)) return -std::numeric_limits<double>::infinity();
    kept += std::log(values(j)) + 1.0;
  }
  const double tail = values.tail(r - d).sum() / residualVar;
  return -weight / 2.0 * (kept + (r - d) * std::log(residualVar) + tail + r * std::log(twoPi));
}

// For r = 3 and d = 2 this is 2 * 1.5 + 2 + 1 = 6, as many as a symmetric 3 x 3 matrix has;
// dividing by 2.0 keeps the half that integer division would drop.
double ppcaParameterCount(int d, int r) { return d * (r - (d + 1) / 2.0) + d + 1; }

int likelihoodDimension(const LikelihoodDimensionInput& input) {
  checkInput(input);
  const Eigen::VectorXd values = input.values.cwiseMax(0.0);
  const int r = static_cast<int>(values.size());
  int cap = input.cap < 0 ? r - 1 : std::min(input.cap, r - 1);
  cap = std::max(std::min(cap, positiveRank(values) - 1), 0);
  // With the residual variance held fixed, a kept direction must carry more
  // variance than it: for such directions the leading eigenvectors are the
  // M-step's maximiser, while a direction of less variance than b would be
  // fitted better by the trailing ones, and an EM whose M-step keeps the
  // leading ones instead can cycle.
  if (input.commonResidualVar > 0.0) {
    int above = 0;
    while (above < r && values(above) > input.commonResidualVar) ++above;
    cap = std::min(cap, above);
  }
  // The cap wins over the floor, so the loop below tries at least one d.
  const int floor = std::min(std::max(input.floor, 0), cap);
  int best = floor;
  double bestCriterion = -std::numeric_limits<double>::infinity();
  const bool common = input.commonResidualVar > 0.0;
  for (int d = floor; d <= cap; ++d) {
    const double loglik = common ? ppcaProfileLoglikFixedResidual(values, input.weight, d,
                                                                  input.commonResidualVar)
                                 : ppcaProfileLoglik(values, input.weight, d);
    // A shared b is not the cluster's own parameter; the same 1 comes off for each d, so the
    // winner does not change.
    const double nbParameters = ppcaParameterCount(d, r) - (common ? 1.0 : 0.0);
    const double criterion = loglik - nbParameters * input.logPenalty / 2.0;
    // The strict comparison keeps the smallest d on ties, and leaves best at the floor when every
    // score is minus infinity.
    if (criterion > bestCriterion) {
      bestCriterion = criterion;
      best = d;
    }
  }
  return best;
}
