#ifndef CORVALANE_SPARSE_MIXTURE_H
#define CORVALANE_SPARSE_MIXTURE_H

// A mixture of reduced-rank Gaussian processes for curves observed at few
// points (James and Sugar, 2003, in the form of the dense model). In
// whitened coordinates curve i's coefficients z_i given cluster k are
// N(nu_k, C_k), C_k = Q_k diag(lambda_k) Q_k' + eta_k (I - Q_k Q_k') with
// d_k orthonormal directions Q_k, and y_i = A_i z_i + e_i, e_i ~ N(0,
// sigma^2 I) common to all clusters. So y_i given k is
// N(A_i nu_k, A_i C_k A_i' + sigma^2 I), whose density and the conditional
// moments of z_i come from the posterior precision
// P_ik = C_k^{-1} + A_i'A_i / sigma^2 (Woodbury and the determinant lemma):
//   log|M_ik| = m_i log sigma^2 + log|C_k| + log|P_ik|,
//   r'M^{-1}r = (r'r - b'P^{-1}b / sigma^2) / sigma^2, b = A_i'r,
//   E[z_i | y_i, k] = nu_k + P^{-1}b / sigma^2, Cov = P^{-1}.
// The residual eta_k keeps C_k invertible and gives the clusters a variance
// outside their d_k directions, as the dense model's b_k does; the M-step is
// then the closed-form probabilistic PCA of the expected scatter, an exact
// maximisation, so the EM never lowers the likelihood.

#include <Eigen/Dense>
#include <vector>

#include "model/sparse/SparseCurves.h"

namespace sparse {

struct SparseCluster {
  Eigen::VectorXd mean;        // nu_k, whitened
  Eigen::MatrixXd directions;  // Q_k, p x d_k, orthonormal
  Eigen::VectorXd variances;   // lambda_k, d_k
  double residual = 1.0;       // eta_k
};

struct SparseParameters {
  Eigen::VectorXd proportions;
  std::vector<SparseCluster> clusters;
  double noise = 1.0;  // sigma^2
  int nbClusters() const { return static_cast<int>(clusters.size()); }
};

// The expected sufficient statistics of one E-step: per cluster the
// posterior weight and the weighted sums of the conditional first and second
// moments of z_i around `centre` (the mean they were computed under, so that
// the scatter is not a difference of large numbers), and the expected
// squared residual of the values.
struct ClusterMoments {
  double weight = 0.0;
  Eigen::VectorXd centre;
  Eigen::VectorXd first;   // sum_i t_ik (m_ik - centre)
  Eigen::MatrixXd second;  // sum_i t_ik [(m_ik - centre)(m_ik - centre)' + V_ik]
};

struct Moments {
  std::vector<ClusterMoments> clusters;
  double residualSum = 0.0;  // sum_ik t_ik E|y_i - A_i z_i|^2
};

struct EStepResult {
  double loglikelihood = 0.0;  // -Inf when some curve has no finite density
  Eigen::MatrixXd tik;
  Eigen::VectorXd curveLogDensity;
  Moments moments;
  Eigen::MatrixXd reconstruction;  // p x n, sum_k t_ik E[z_i | y_i, k], when asked for
};

// The E-step under `params`. With `weights` (n x K) the moments are weighted
// by them instead of the posteriors (a start from given posteriors). The
// curves are shared among `threads` threads; the result does not depend on
// their number.
EStepResult expectation(const SparseCurves& curves, const SparseParameters& params,
                        const Eigen::MatrixXd* weights = nullptr, bool reconstruct = false,
                        int threads = 1);

// The M-step: proportions, means, each cluster's probabilistic PCA of
// dimension `dimension` of its expected scatter, the noise variance; with
// `common`, one probabilistic PCA of the pooled within-cluster scatter for
// all clusters (James and Sugar's clusters, which differ in their means
// only). Sets `empty` when a cluster has (numerically) no weight; the
// parameters are then unusable.
SparseParameters maximisation(const SparseCurves& curves, const Moments& moments, int dimension,
                              bool& empty, bool common = false);

// The free parameters: K - 1 proportions, K p means, per cluster (once with
// a common covariance) d (p - (d + 1)/2) for the directions, d variances
// and the residual, and the noise variance.
int sparseParameterCount(int K, int p, const std::vector<int>& dimensions, bool common = false);

// A first model of all curves: the pooled mean by ridge-stabilised least
// squares on every point, an isotropic covariance and the noise that share
// the residual variance of the values around it.
SparseParameters pooledStart(const SparseCurves& curves, int K);

}  // namespace sparse

#endif
