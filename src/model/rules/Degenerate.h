#ifndef CORVALANE_DEGENERATE_H
#define CORVALANE_DEGENERATE_H

// When a cluster has too few curves for its Gaussian: the engine's one
// statement of these rules, for the M-steps that refuse such a cluster a
// density and for the report of a finished fit.
//
// A cluster of total posterior weight W spreads its curves over at most
// W - 1 dimensions about its mean. Its d principal variances and a residual
// beyond them need d + 1 of them: W >= d + 2 keeps its likelihood bounded.
// Below that the fit stands (every variance is positive) but the cluster
// sits on its few curves and its likelihood grows as it shrinks: the fit is
// flagged. With a common covariance a cluster estimates its mean only, and
// one curve is no group: W >= 2. Two rules are stricter, and refuse the
// state (no density, log-likelihood -infinity):
//   ownResidual: a residual variance of its own in the r dimensions of its
//     space needs W >= r + 1 (a covariance of full rank there); at d + 2,
//     on 35 smoothed curves in 21 or more dimensions the BIC climbs with K
//     through clusters of exactly d + 2 curves.
//   pooledCovariance: the common covariance of d directions, from all
//     curves about their K means, needs a pooled weight of K + d + 1.
//   zeroVariance: a kept variance or the residual is zero (at the
//     M-step's floor).

#include <Eigen/Dense>
#include <string>
#include <vector>

enum class DegenerateRule { dimensionPlusTwo, twoCurves, ownResidual, pooledCovariance, zeroVariance };

// Its name in the fit's output.
const char* degenerateRuleName(DegenerateRule rule);

struct DegenerateCluster {
  int cluster;          // 1..K; 0: all clusters (the pooled covariance)
  DegenerateRule rule;
  double weight;        // the weight the rule was applied to (pooled: of all clusters)
  double need;          // the least weight the rule asks for (0 for zeroVariance)
  int dimension;        // d of the cluster (the common d for pooledCovariance)
  int space;            // r, the dimension of the clusters' space (ownResidual)
};

// The refusals: a cluster of weight W with a residual of its own in r dimensions.
bool tooFewForOwnResidual(double weight, int r);
// The common covariance of d directions from a pooled weight over K clusters.
bool tooFewForPooledCovariance(double pooledWeight, int K, int d);

// The flags of a finished fit: every cluster whose weight (sum of its
// posteriors) is below d_k + 2, or below 2 when it estimates its mean only.
std::vector<DegenerateCluster> flaggedClusters(const Eigen::MatrixXd& tik, const Eigen::VectorXi& dimensions,
                                               bool meanOnly);

// One sentence per cluster, e.g. "cluster 2 holds a weight of 3 curves,
// below its dimension + 2 = 4".
std::string degenerateReason(const DegenerateCluster& c);

#endif
