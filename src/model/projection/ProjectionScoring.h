#ifndef CORVALANE_PROJECTIONSCORING_H
#define CORVALANE_PROJECTIONSCORING_H

// The projection scoring of the mixture. In whitened coordinates z (see
// Whitening.h), cluster k is N(mu_k, Q_k diag(lambda_k) Q_k' + b_k (I - Q_k Q_k'))
// with d_k principal directions Q_k: a curve's scores are its projections
// xi = Q_k' (z - mu_k), its residual r^2 = |z - mu_k|^2 - |xi|^2, and
// log f_k(z) = sum_j log N(xi_j; 0, lambda_kj) - (p' - d_k)/2 log(2 pi b_k) - r^2 / (2 b_k),
// p' being the dimension of the function space.

#include <Eigen/Dense>

#include "model/IModel.h"

// M-step of the projection scoring: proportions, then per cluster the
// weighted mean and covariance of the whitened curves (one pass over them for
// all clusters), its eigenpairs, the dimension (scree test, or `fixed` when
// not null), the residual variance, and the parameters in the coordinates and
// in the basis. No per-curve score is kept: the E-step computes them block by
// block.
void projectionMStep(IModel& model, bool increaseDimension, const Eigen::VectorXi* fixed);

// Free parameters: proportions, means, and per cluster the d_k directions
// (d_k (p' - (d_k + 1) / 2)), their d_k variances and the residual variance.
int projectionParameterCount(const IModel& model);

#endif
