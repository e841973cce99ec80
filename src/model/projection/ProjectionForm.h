#ifndef CORVALANE_PROJECTIONFORM_H
#define CORVALANE_PROJECTIONFORM_H

#include <Eigen/Dense>
#include <string>

#include "model/pca/DimensionChoice.h"

// The form of the projection scoring's clusters: which of their parameters
// are free per cluster and which are shared. Chosen per fit; every rule that
// depends on the form (what the M-step pools, what is degenerate, how many
// parameters the criteria count) reads it from here.
struct ProjectionForm {
  // One residual variance b for all clusters, pooled over their weights and
  // residual dimensions, instead of one b_k per cluster.
  bool commonResidual = false;
  // In (0, 1): the clusters live in the leading principal subspace of all
  // curves that holds this share of their variance, with one Gaussian shared
  // by all clusters outside it; 1: in the whole function space.
  double subspaceVariance = 1.0;
  // One covariance for all clusters (common directions, their variances and
  // one residual variance): the clusters differ in their means and
  // proportions only. Implies the common residual.
  bool commonCovariance = false;
  // How the M-step chooses d_k; the scree test is the specified method.
  DimensionRule dimensionRule = DimensionRule::scree;
};

// The rule a user names: "screeBic" (the penalised likelihood among the
// dimensions up to the scree test's), "bic" (over all dimensions), "scree";
// false for any other name.
bool dimensionRuleNamed(const std::string& name, DimensionRule& rule);

// The dimensions a fit of this form lives in.
struct ProjectionSpace {
  int rank = 0;         // p', the dimension of the function space
  int subspaceDim = 0;  // r, the clusters' dimension: rank, or q < rank with a common subspace
  // Variances outside a common subspace: p' - q, one per principal direction
  // there, or 1 for an isotropic outside.
  int nbOutsideVariances = 1;
};

// Free parameters of a fit of K clusters with dimensions d_k: the
// proportions (K - 1), the means (K r), per cluster its d_k directions
// (d_k (r - (d_k + 1) / 2)) and their d_k variances, the residual variances
// (one per cluster with d_k < r, or one in all), and a common subspace's
// q (p' - q) directions, its mean outside (p' - q) and the variances outside
// it: one, or p' - q with the (p' - q)(p' - q - 1) / 2 angles of their
// principal directions within the outside. With a common
// covariance the directions, variances and residual are counted once, for
// the common d (the largest d_k: clusters without curves hold 0).
int projectionParameterCount(const ProjectionForm& form, const ProjectionSpace& space, int K,
                             const Eigen::VectorXi& dimensions);

#endif
