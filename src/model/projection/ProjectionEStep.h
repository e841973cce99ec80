#ifndef CORVALANE_PROJECTIONESTEP_H
#define CORVALANE_PROJECTIONESTEP_H

// E-step and log-likelihood of the projection scoring, in one pass over the
// curves' coordinates: per block of rows, all clusters' scores come from one
// product with their directions, the log-densities are normalised into the
// posteriors at once, and only the per-curve normalisers are kept for the
// log-likelihood.

#include <vector>

#include <Eigen/Dense>

#include "model/mixture/IModel.h"
#include "model/kernels/WeightedMoments.h"
#include "model/pca/Whitening.h"

// What the log-likelihood reads of the last E-step; empty when forgotten.
struct ProjectionEStepCache {
  Eigen::VectorXd logNormaliser;  // n, log sum_k of the E-step's joint densities
  Eigen::MatrixXd proportions;    // 1 x K proportions the E-step used
  Eigen::MatrixXd posteriorSums;  // K x blocks: the column sums of its posteriors per block of rows
  std::vector<WeightedMoments> moments;  // of the coordinates weighted by the posteriors, when asked for
  // The posteriors or the parameters changed.
  void forget();
};

// tik := the posteriors under param.proportions and the clusters' densities.
// A curve whose density is below double precision in every cluster gets the
// limit, all of its posterior on the cluster of smallest quadratic form, and
// a normaliser of -infinity. The part of the density outside a common
// subspace, shared by every cluster, enters the normaliser only. Curves
// stored at their own scale (WhitenedData::rowScale) are scored at the
// fit's. Per cluster: whether no curve has a positive density under it (a
// degenerate cluster, or -infinity for every curve), over every process's
// curves (model.reducer); the rest is of this process's. Keeps in cache what
// projectionLogLikelihood reads, and with withMoments the moments of the
// coordinates weighted by the new posteriors, accumulated block by block in
// the same pass (the next M-step's, the same numbers as
// columnWeightedMoments gives), so that an iteration reads the curves once.
std::vector<bool> projectionEStep(IModel& model, const WhitenedData& data,
                                  ProjectionEStepCache& cache, bool withMoments = false);

// sum_i log sum_k pi_k f_k(curve i) with pi = param.proportions, at the
// fitted scale; -infinity when a cluster is degenerate. Right after an
// E-step it comes from the E-step's normalisers and posteriors, since
// sum_k pi_k f_k = exp(normaliser) sum_k (pi_k / pi_k of the E-step) t_ik,
// without evaluating a density again. Over every process's curves
// (model.reducer).
// The column means of tik (1 x K) over every process's nbCurves curves: its
// sums per block of rows, added in block order, as the E-step keeps them in
// cache, so the same numbers for any thread count and whether they come from
// the cache or not; then over the processes.
Eigen::MatrixXd cachedOrSummedProportions(const Eigen::MatrixXd& tik, const ProjectionEStepCache& cache,
                                          int threads, Reducer& reducer, double nbCurves);

double projectionLogLikelihood(const IModel& model, const WhitenedData& data,
                               const ProjectionEStepCache& cache);

#endif
