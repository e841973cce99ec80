#ifndef CORVALANE_PROJECTIONMSTEP_H
#define CORVALANE_PROJECTIONMSTEP_H

// The M-step of the projection scoring (the model: see ProjectionScoring.h).

#include <Eigen/Dense>
#include <vector>

#include "model/rules/Degenerate.h"
#include "model/mixture/IModel.h"
#include "model/kernels/WeightedMoments.h"
#include "model/pca/Whitening.h"
#include "model/projection/ProjectionForm.h"

// M-step of the projection scoring: proportions, then per cluster the
// weighted mean and covariance of the whitened curves (one pass over them for
// all clusters), its eigenpairs, the dimension (by the form's rule, or
// `fixed` when not null), the residual variance, and the parameters in the
// coordinates and in the basis; with a common covariance, the PCA of the
// pooled within-cluster covariance, held by every cluster. No per-curve score is kept: the E-step computes them block by
// block.
// moments: those of the coordinates weighted by model.tik, where the caller
// has them (the E-step's pass accumulates them), else null: computed here.
// refusals, when not null: the clusters this M-step left without a density,
// and why (model/rules/Degenerate.h).
void projectionMStep(IModel& model, const WhitenedData& data, const ProjectionForm& form,
                     bool increaseDimension, const Eigen::VectorXi* fixed,
                     const std::vector<WeightedMoments>* moments = nullptr,
                     std::vector<DegenerateCluster>* refusals = nullptr);

#endif
