#ifndef CORVALANE_PROJECTIONMSTEP_H
#define CORVALANE_PROJECTIONMSTEP_H

// The M-step of the projection scoring. In whitened coordinates z (see
// Whitening.h), cluster k is N(mu_k, Q_k diag(lambda_k) Q_k' + b_k (I - Q_k Q_k'))
// with d_k principal directions Q_k: a curve's scores are its projections
// xi = Q_k' (z - mu_k), its residual r^2 = |z - mu_k|^2 - |xi|^2, and
// log f_k(z) = sum_j log N(xi_j; 0, lambda_kj) - (p' - d_k)/2 log(2 pi b_k) - r^2 / (2 b_k),
// p' being the dimension of the function space.

#include <Eigen/Dense>

#include "model/IModel.h"
#include "model/pca/Whitening.h"
#include "model/projection/ProjectionForm.h"

// M-step of the projection scoring: proportions, then per cluster the
// weighted mean and covariance of the whitened curves (one pass over them for
// all clusters), its eigenpairs, the dimension (scree test, or `fixed` when
// not null), the residual variance, and the parameters in the coordinates and
// in the basis. No per-curve score is kept: the E-step computes them block by
// block.
void projectionMStep(IModel& model, const WhitenedData& data, const ProjectionForm& form,
                     bool increaseDimension, const Eigen::VectorXi* fixed);

#endif
