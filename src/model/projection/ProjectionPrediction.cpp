#include "model/projection/ProjectionPrediction.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "model/mixture/Model.h"
#include "model/curves/ScaleExponent.h"
#include "model/kernels/PosteriorKernels.h"
#include "model/kernels/RowBlocks.h"
#include "model/pca/Whitening.h"
#include "model/projection/ProjectionEStep.h"

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

void require(bool ok, const std::string& message) {
  if (!ok) throw std::invalid_argument(message);
}

void checkShapes(const ProjectionFitParameters& fit, Index p) {
  const Index K = fit.means.rows();
  require(K >= 1 && fit.means.cols() == p,
          "means must be K x " + std::to_string(p) + " (one row per cluster)");
  require(static_cast<Index>(fit.harmonics.size()) == K, "harmonics must hold one matrix per cluster");
  require(fit.dimensions.size() == K, "dimensions must hold one entry per cluster");
  require(fit.residualVar.size() == K, "residualVar must hold one entry per cluster");
  require(fit.priorProportions.rows() == 1 && fit.priorProportions.cols() == K,
          "priorProportions must be 1 x K");
  require(fit.scoresVar.rows() == K, "V must have one row per cluster");
  for (Index k = 0; k < K; ++k) {
    const int d = fit.dimensions(k);
    require(d >= 0 && d <= fit.scoresVar.cols() && fit.harmonics[k].rows() == p &&
                fit.harmonics[k].cols() >= d,
            "cluster " + std::to_string(k + 1) + " needs d_k harmonics of " + std::to_string(p) +
                " coefficients and d_k variances");
  }
  if (fit.subspace.size() > 0) {
    require(fit.subspace.rows() == p && fit.subspaceCentre.size() == p,
            "subspace and subspaceCentre must have " + std::to_string(p) + " coefficients");
    const Index perDirection = fit.outsideHarmonics.cols();
    require(perDirection > 0 ? fit.outsideHarmonics.rows() == p && fit.outsideVar.size() == perDirection
                             : fit.outsideVar.size() == 1,
            "outsideVar must hold one variance, or one per column of outsideHarmonics (" +
                std::to_string(p) + " coefficients each)");
  }
}

// Values every density can use: finite means, functions and centre, and
// proportions that are probabilities (a sum other than 1 would shift every
// log-density by its log).
void checkValues(const ProjectionFitParameters& fit) {
  const Index K = fit.means.rows();
  require(fit.means.allFinite(), "means must be finite");
  for (Index k = 0; k < K; ++k)
    require(fit.harmonics[k].leftCols(fit.dimensions(k)).allFinite(),
            "harmonics of cluster " + std::to_string(k + 1) + " must be finite");
  const auto proportions = fit.priorProportions.array();
  require(proportions.allFinite() && (proportions >= 0.0).all() &&
              std::fabs(proportions.sum() - 1.0) <= 1e-6,
          "priorProportions must be finite, non-negative and sum to 1");
  if (fit.subspace.size() > 0)
    require(fit.subspace.allFinite() && fit.subspaceCentre.allFinite() && fit.outsideHarmonics.allFinite(),
            "subspace, subspaceCentre and outsideHarmonics must be finite");
}

// A variance the densities divide by: positive and finite, and at the scale
// 2^-e of the scoring (v 2^-2e) a normal double, which a mean far beyond the
// variances' own scale leaves 0.
void requireVariance(double v, int e, const std::string& what) {
  require(v > 0.0 && v <= std::numeric_limits<double>::max(), what + " must be positive and finite");
  const double scaled = std::ldexp(v, -2 * e);
  require(scaled >= std::numeric_limits<double>::min() && scaled <= std::numeric_limits<double>::max(),
          what + " and the means are too far apart to be held at one scale in double precision");
}

// Every variance a density reads: the kept components', the residual of a
// cluster below the dimension r of its space, and those outside a common
// subspace (whose log-determinant reads them all).
void checkVariances(const ProjectionFitParameters& fit, int r, int e) {
  for (Index k = 0; k < fit.means.rows(); ++k) {
    const std::string cluster = " of cluster " + std::to_string(k + 1);
    for (int j = 0; j < fit.dimensions(k); ++j) requireVariance(fit.scoresVar(k, j), e, "V" + cluster);
    if (fit.dimensions(k) < r) requireVariance(fit.residualVar(k), e, "residualVar" + cluster);
  }
  if (fit.subspace.size() > 0)
    for (Index j = 0; j < fit.outsideVar.size(); ++j) requireVariance(fit.outsideVar(j), e, "outsideVar");
}

// The largest magnitude of the parameters sets the scale the curves are
// scored at, as the fit's curves set the scale it was fitted at.
int parameterScale(const ProjectionFitParameters& fit) {
  // The extra row lets the subspace centre count towards the largest magnitude along with the
  // means. Without a subspace it stays zero and cannot raise the maximum.
  MatrixXd located(fit.means.rows() + 1, fit.means.cols());
  located.topRows(fit.means.rows()) = fit.means;
  located.row(fit.means.rows()).setZero();
  if (fit.subspace.size() > 0) located.row(fit.means.rows()) = fit.subspaceCentre.transpose();
  return powerOfTwoExponent(located);
}

// The fit's parameters at the scale 2^-e, in the coordinates of `data`.
void setParameters(IModel& model, const ProjectionFitParameters& fit, const WhitenedData& data,
                   int e) {
  const int K = static_cast<int>(fit.means.rows());
  model.K = K;
  model.param.proportions = fit.priorProportions;
  model.param.priorProportions = fit.priorProportions;
  model.param.dimensions = fit.dimensions;
  // Variances are squares of lengths, so they take twice the exponent: with e = 3 the means are
  // divided by 8 and the variances by 64.
  model.param.scoresVar = timesPowerOfTwo(fit.scoresVar, -2 * e);
  model.param.residualVar = timesPowerOfTwo(fit.residualVar, -2 * e);
  model.param.directions.resize(K);
  model.param.coordinateMeans.resize(K, data.subspaceDim);
  const MatrixXd means = timesPowerOfTwo(fit.means, -e);
  for (int k = 0; k < K; ++k) {
    // The transposed factor takes basis coefficients to whitened coordinates. Directions are
    // differences, so the centre is subtracted from the mean only.
    const MatrixXd q = data.factor.transpose() * fit.harmonics[k].leftCols(fit.dimensions(k));
    const VectorXd mu = data.factor.transpose() * means.row(k).transpose() - data.centre;
    // With a common subspace, directions and means are reduced to their coordinates within it,
    // matching the subspaceDim columns of coordinateMeans. The explicit MatrixXd gives both arms
    // of the conditional the same type.
    model.param.directions[k] = data.hasSubspace() ? MatrixXd(data.subspace.transpose() * q) : q;
    model.param.coordinateMeans.row(k) =
        (data.hasSubspace() ? VectorXd(data.subspace.transpose() * mu) : mu).transpose();
  }
}

}  // namespace

// Curves are whitened and scored this many at a time: the coordinates of a
// batch stay small, where those of all curves would be as large as the curves.
constexpr Index batchRows = 64 * rowblocks::blockRows;

int scoreNewCurves(const Eigen::Ref<const MatrixXd>& coefs, const MatrixXd& basisProd,
                   const ProjectionFitParameters& fit, int threads, Eigen::Ref<MatrixXd> tik,
                   Eigen::Ref<Eigen::VectorXi> labels, Eigen::Ref<VectorXd> logDensity) {
  checkShapes(fit, coefs.cols());
  checkValues(fit);
  const Index n = coefs.rows(), K = fit.means.rows();
  if (tik.rows() != n || tik.cols() != K || labels.size() != n || logDensity.size() != n)
    throw std::logic_error("the outputs of the scoring must have one row per curve");
  const int e = parameterScale(fit);
  // Any centre gives the same densities; the fit's keeps the products with
  // the means as accurate as in the fit.
  const VectorXd centre = fit.subspace.size() > 0
                              ? VectorXd(fit.subspaceCentre)
                              : VectorXd((fit.priorProportions * fit.means).transpose());
  WhitenedData data = newCurvesFrame(basisProd, timesPowerOfTwo(centre, -e), fit.subspace,
                                     timesPowerOfTwo(fit.outsideVar, -2 * e), fit.outsideHarmonics);
  checkVariances(fit, data.subspaceDim, e);
  Model model;
  model.threads = threads;
  setParameters(model, fit, data, e);
  // a density over rank dimensions, scored at the scale 2^-e
  const double logScale = static_cast<double>(data.rank) * e * std::log(2.0);
  ProjectionEStepCache cache;
  for (Index first = 0; first < n; first += batchRows) {
    const Index m = std::min(batchRows, n - first);
    whitenNewCurves(coefs.middleRows(first, m), e, threads, data);
    projectionEStep(model, data, cache);
    // the last guard: parameters that pass the checks above and still leave
    // a curve without finite posteriors are refused, never scored as NaN
    // (the message is built only for a curve that fails: a string per curve
    // cost a tenth of the scoring)
    for (Index i = 0; i < m; ++i)
      if (!model.tik.row(i).allFinite() || std::isnan(cache.logNormaliser(i)))
        require(false, "the fitted parameters give curve " + std::to_string(first + i + 1) +
                           " no finite posterior probabilities");
    tik.middleRows(first, m) = model.tik;
    labels.segment(first, m) = mostLikelyClusters(model.tik);
    logDensity.segment(first, m) = cache.logNormaliser.array() - logScale;
  }
  return data.rank;
}
