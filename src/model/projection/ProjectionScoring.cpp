/*
 * Runs the EM steps of a projection mixture over one set of whitened curves, which copies share by
 * pointer. The E-step leaves its log normalisers and weighted moments in `cache_`; the next M-step
 * takes the moments and empties the cache, while the log-likelihood and the posterior proportions
 * are handed it to read. The fit works at the scale 2^-e, so the log-likelihood and the reported
 * parameters are brought back to the caller's scale on their way out.
 */
#include "model/projection/ProjectionScoring.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "model/mixture/IModel.h"
#include "model/curves/ScaleExponent.h"
#include "model/projection/ProjectionMStep.h"

ProjectionScoring::ProjectionScoring(const IModel& model, const ProjectionForm& form)
    : ProjectionScoring(
          whitenCurves(model.coefs, model.basisProd, form.subspaceVariance, model.threads, *model.reducer),
          form) {}

ProjectionScoring::ProjectionScoring(std::shared_ptr<const WhitenedData> whitened,
                                     const ProjectionForm& form)
    : form_(form), whitened_(std::move(whitened)) {
  // Tests the member, since the argument is null once moved from. The constructor that whitens
  // delegates here, so it is covered too.
  if (!whitened_) throw std::logic_error("the projection scoring needs whitened curves");
}

std::unique_ptr<IClusterScoring> ProjectionScoring::clone() const {
  // The copy starts with an empty cache and no refusals: an M-step before its own first E-step has
  // no moments to take.
  return std::make_unique<ProjectionScoring>(whitened_, form_);
}

// The moments of the posteriors, from the last E-step's pass while the
// posteriors are still its own (posteriorsChanged forgets them).
std::vector<WeightedMoments> ProjectionScoring::takeMoments(const IModel& model) {
  std::vector<WeightedMoments> moments;
  // A number of normalisers other than the rows of `tik` marks a cache that does not describe
  // these posteriors. The result then stays empty, and the M-steps pass null so that the moments
  // are computed afresh.
  if (cache_.logNormaliser.size() == model.tik.rows()) moments.swap(cache_.moments);
  cache_.forget();
  return moments;
}

void ProjectionScoring::mStep(IModel& model, bool increaseDimension) {
  const std::vector<WeightedMoments> moments = takeMoments(model);
  projectionMStep(model, *whitened_, form_, increaseDimension, nullptr, moments.empty() ? nullptr : &moments,
                  &refused_);
}

void ProjectionScoring::mStepFixedDimension(IModel& model, const Eigen::VectorXi& dimensions) {
  const std::vector<WeightedMoments> moments = takeMoments(model);
  projectionMStep(model, *whitened_, form_, false, &dimensions, moments.empty() ? nullptr : &moments, &refused_);
}

// The pass accumulates the next M-step's moments too.
void ProjectionScoring::eStep(IModel& model) {
  for (bool unreachable : projectionEStep(model, *whitened_, cache_, true))
    if (unreachable) model.empty = true;
}

Eigen::MatrixXd ProjectionScoring::posteriorProportions(const IModel& model) const {
  return cachedOrSummedProportions(model.tik, cache_, model.threads, *model.reducer, whitened_->nbCurves);
}

// A density of the curves: fitting them at a scale 2^-e (see scaleExponent)
// divides it by 2^(e p') per curve.
double ProjectionScoring::logLikelihood(IModel& model) {
  // With e = 3, p' = 5 and 100 curves, the correction takes off 1500 log 2, about 1039.7.
  double total = projectionLogLikelihood(model, *whitened_, cache_);
  if (model.scaleExponent != 0)
    total -= whitened_->nbCurves * whitened_->rank * model.scaleExponent *
             std::log(2.0);
  return total;
}

int ProjectionScoring::parameterCount(const IModel& model) const {
  const ProjectionSpace space{whitened_->rank, whitened_->subspaceDim,
                              static_cast<int>(whitened_->outsideVariances.size())};
  return projectionParameterCount(form_, space, model.K, model.param.dimensions);
}

// Means and variances at the caller's scale (see IModel::scaleExponent).
FittedParameters ProjectionScoring::fittedParameters(const IModel& model) const {
  const int e = model.scaleExponent;
  const struct param& fitted = model.param;
  FittedParameters out;
  // Variances are squared lengths, hence twice the exponent: with e = 3 the means are multiplied
  // by 8 and the variances by 64. The harmonics are directions and carry no scale.
  out.scoresVar = timesPowerOfTwo(fitted.scoresVar, 2 * e);
  out.hasClusterModels = true;
  out.rank = whitened_->rank;
  out.means = timesPowerOfTwo(fitted.means, e);
  out.priorProportions = fitted.priorProportions;
  out.residualVar = timesPowerOfTwo(fitted.residualVar, 2 * e);
  out.harmonics = fitted.harmonics;
  const WhitenedData& data = *whitened_;
  out.hasSubspace = data.hasSubspace();
  if (out.hasSubspace) {
    out.subspace = data.dualFactor * data.subspace;
    out.subspaceCentre = timesPowerOfTwo(Eigen::VectorXd(data.dualFactor * data.centre), e);
    out.outsideVar = timesPowerOfTwo(data.outsideVariances, 2 * e);
    // none with one variance for every dimension outside
    if (data.outsideDirections.cols() > 0) out.outsideHarmonics = data.dualFactor * data.outsideDirections;
  }
  return out;
}
