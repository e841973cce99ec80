#ifndef CORVALANE_LIKELIHOODDIMENSION_H
#define CORVALANE_LIKELIHOODDIMENSION_H

// A cluster's dimension by the penalised profile likelihood of its
// probabilistic PCA. With eigenvalues lambda_1 >= ... >= lambda_r of the
// cluster's covariance and total weight W, the model with d directions and
// the residual variance b_d = mean(lambda_{d+1..r}) has the maximised
// log-likelihood
//   -W/2 [ sum_{j<=d} log lambda_j + (r - d) log b_d + r (1 + log 2 pi) ]
// and d (r - (d + 1)/2) + d + 1 free parameters besides its mean; the chosen
// d maximises the log-likelihood minus that count times logPenalty / 2.
// A flat spectrum gains little from a direction and so keeps d = 0 or 1.
//
// The penalty uses log n, the number of curves, as the fit's BIC does, not
// log W_k: the weaker log W_k penalty gave the same d on real curves and more
// directions to small clusters of noise (bench/studies/model-forms.R).
//
// On smooth curves the spectrum falls over orders of magnitude, so that
// every direction pays for itself and d approaches the rank; capping d at
// the scree test's dimension keeps the elbow the scree test finds and still
// lets a flat spectrum fall to d = 0.

#include <Eigen/Dense>

// The profile log-likelihood above; -infinity when b_d or a kept eigenvalue
// is not positive (the model would have no density).
double ppcaProfileLoglik(const Eigen::VectorXd& values, double weight, int d);

// The same cluster when its residual variance b is common to all clusters
// and held fixed: the tail is scored with b, not with its own mean,
//   -W/2 [ sum_{j<=d} (log lambda_j + 1) + (r - d) log b + sum_{j>d} lambda_j / b + r log 2 pi ].
// A direction is then worth keeping when its variance is far from b on
// either side. -infinity when b or a kept eigenvalue is not positive.
double ppcaProfileLoglikFixedResidual(const Eigen::VectorXd& values, double weight, int d,
                                      double residualVar);

// d (r - (d + 1)/2) + d + 1: the directions, their variances and b.
double ppcaParameterCount(int d, int r);

struct LikelihoodDimensionInput {
  Eigen::VectorXd values;   // the r eigenvalues, decreasing; r = values.size()
  double weight = 0.0;      // the cluster's total weight W_k (sum of posteriors)
  double logPenalty = 0.0;  // log of the sample size the penalty uses (log n)
  int cap = -1;             // largest d allowed (e.g. the rank - 1); < 0: r - 1
  int floor = 0;            // smallest d allowed (the no-decrease rule), clipped to cap
  // > 0: one residual variance common to all clusters, fixed at this value
  // (the caller alternates it with the clusters' d_k); the criterion is then
  // ppcaProfileLoglikFixedResidual and b is not a parameter of the cluster.
  double commonResidualVar = 0.0;
};

// The d in [floor, cap] of largest penalised profile log-likelihood (the
// smallest on ties); the cap is also held below r and below the number of
// positive eigenvalues, so b_d > 0, and with a common residual variance b at
// the number of eigenvalues above b (kept directions carry more than b). Eigenvalues below zero by rounding count
// as zero. Throws std::invalid_argument on no eigenvalue, values that are
// not finite, or a weight that is not positive and finite.
int likelihoodDimension(const LikelihoodDimensionInput& input);

#endif
