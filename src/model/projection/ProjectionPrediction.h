#ifndef CORVALANE_PROJECTIONPREDICTION_H
#define CORVALANE_PROJECTIONPREDICTION_H

// New curves scored under the clusters of a projection fit, without fitting:
// the fit's parameters brought into the whitened coordinates of the curves,
// then one E-step of the fit's own (its kernel, its log-space normalisation,
// its limit for curves beyond double precision).

#include <Eigen/Dense>
#include <vector>

// The parameters a projection fit reports (see FittedParameters), at the
// caller's scale.
struct ProjectionFitParameters {
  Eigen::MatrixXd means;                   // K x p, basis coefficients
  std::vector<Eigen::MatrixXd> harmonics;  // K matrices p x (at least d_k)
  Eigen::MatrixXd scoresVar;               // K x (at least d_k) variances of the scores
  Eigen::VectorXd residualVar;             // K
  Eigen::MatrixXd priorProportions;        // 1 x K, the proportions of the posteriors
  Eigen::VectorXi dimensions;              // K
  Eigen::MatrixXd subspace;                // p x q, empty without a common subspace
  Eigen::VectorXd subspaceCentre;          // p, with a common subspace
  Eigen::VectorXd outsideVar;              // with a common subspace: the variances outside it,
  Eigen::MatrixXd outsideHarmonics;        // p x (p' - q) their functions, or empty: one variance
};

// tik (n x K) := the posteriors of the curves under priorProportions,
// labels (n) := the cluster (1 to K) of largest posterior, the first among
// equals, and logDensity (n) := their log sum_k pi_k f_k at the caller's scale; returns
// the dimension of the function space. Throws std::invalid_argument, naming
// it, for a parameter of the wrong shape or of values no density can use
// (non-finite means or functions, proportions that are no probabilities,
// variances not positive, or 0 or infinite at the scale of the means), for
// curves with missing or infinite coefficients, and when a curve still gets
// no finite posterior.
int scoreNewCurves(const Eigen::Ref<const Eigen::MatrixXd>& coefs, const Eigen::MatrixXd& basisProd,
                   const ProjectionFitParameters& fit, int threads, Eigen::Ref<Eigen::MatrixXd> tik,
                   Eigen::Ref<Eigen::VectorXi> labels, Eigen::Ref<Eigen::VectorXd> logDensity);

#endif
