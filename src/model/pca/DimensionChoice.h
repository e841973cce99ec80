#ifndef CORVALANE_DIMENSIONCHOICE_H
#define CORVALANE_DIMENSIONCHOICE_H

// Which dimension a cluster (or a covariance common to all clusters) keeps,
// by one of the rules, from its decreasing eigenvalues and its weight. Every
// rule keeps d below the number of positive eigenvalues, so that the
// residual variance the other directions leave is positive.

#include <Eigen/Dense>
#include <vector>

enum class DimensionRule {
  likelihood,           // the penalised profile likelihood (LikelihoodDimension.h)
  scree,                // the scree test (ScreeRule.h)
  likelihoodBelowScree  // the penalised likelihood, at most the scree test's d
};

struct DimensionChoice {
  DimensionRule rule = DimensionRule::likelihoodBelowScree;
  double logPenalty = 0.0;  // the likelihood rules' log n
  double thd = 0.2;         // the scree test's threshold
  int floor = 0;            // the no-decrease rule: d is at least this (within the cap)
  int fixed = -1;           // >= 0: this d, no rule (held below the rank)
};

// d for eigenvalues values (decreasing) of total weight weight. With
// commonResidualVar > 0 the likelihood rules score the tail with that fixed
// residual variance (see commonResidualDimensions); 0: the cluster's own.
int chooseDimension(const Eigen::VectorXd& values, double weight, const DimensionChoice& choice,
                    double commonResidualVar = 0.0);

struct CommonResidualDimensions {
  Eigen::VectorXi dimensions;  // d_k
  double residualVar = 0.0;    // b = sum_k W_k sum_{j>d_k} lambda_kj / sum_k W_k (r - d_k)
};

// The d_k of clusters that share one residual variance. The scree test and
// fixed dimensions do not depend on b; the likelihood rules alternate b
// pooled from the d_k with the d_k that are best for that b, from each
// cluster's own-residual choice, until the d_k repeat (at most 50 rounds).
// values[k]: cluster k's r eigenvalues; clusters of weight 0 keep d = 0 and
// add nothing to b.
CommonResidualDimensions commonResidualDimensions(const std::vector<Eigen::VectorXd>& values,
                                                  const std::vector<double>& weights,
                                                  const DimensionChoice& choice);
// The same with one choice per cluster (their floors differ under the
// no-decrease rule); the rule and the fixed dimension are read from the first.
CommonResidualDimensions commonResidualDimensions(const std::vector<Eigen::VectorXd>& values,
                                                  const std::vector<double>& weights,
                                                  const std::vector<DimensionChoice>& choices);

#endif
