/*
 * Scores curves against an already fitted mixture without changing its parameters. The shapes are
 * checked first, then one power-of-two exponent is drawn from the parameters and applied to
 * parameters and curves alike. The frame of whitened coordinates is built once and the parameters
 * are projected into it. The curves then pass in batches through whitening and the E-step, which
 * meet in the shared `data`, and each batch's results are copied to the caller's outputs before
 * the next batch overwrites them.
 */
#include "model/projection/ProjectionPrediction.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "model/Model.h"
#include "model/ScaleExponent.h"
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
  // The two counts checked here and on the next line guard the loop below, which indexes harmonics
  // and dimensions by cluster.
  require(static_cast<Index>(fit.harmonics.size()) == K, "harmonics must hold one matrix per cluster");
  require(fit.dimensions.size() == K, "dimensions must hold one entry per cluster");
  require(fit.residualVar.size() == K, "residualVar must hold one entry per cluster");
  require(fit.priorProportions.rows() == 1 && fit.priorProportions.cols() == K,
          "priorProportions must be 1 x K");
  require(fit.scoresVar.rows() == K, "V must have one row per cluster");
  for (Index k = 0; k < K; ++k) {
    // d_k = 0 is accepted: the cluster then has no principal direction, only its residual
    // variance. Matrices wider than d_k are accepted too, since setParameters reads only the first
    // d_k harmonics.
    const int d = fit.dimensions(k);
    require(d >= 0 && d <= fit.scoresVar.cols() && fit.harmonics[k].rows() == p &&
                fit.harmonics[k].cols() >= d,
            "cluster " + std::to_string(k + 1) + " needs d_k harmonics of " + std::to_string(p) +
                " coefficients and d_k variances");
  }
  if (fit.subspace.size() > 0) {
    require(fit.subspace.rows() == p && fit.subspaceCentre.size() == p,
            "subspace and subspaceCentre must have " + std::to_string(p) + " coefficients");
    // With no columns in outsideHarmonics a single variance covers every direction outside the
    // subspace. Otherwise each column needs its own: a p x 3 matrix goes with exactly three
    // variances.
    const Index perDirection = fit.outsideHarmonics.cols();
    require(perDirection > 0 ? fit.outsideHarmonics.rows() == p && fit.outsideVar.size() == perDirection
                             : fit.outsideVar.size() == 1,
            "outsideVar must hold one variance, or one per column of outsideHarmonics (" +
                std::to_string(p) + " coefficients each)");
    // Written as "greater than zero" so that a NaN variance fails as well.
    require((fit.outsideVar.array() > 0.0).all(), "outsideVar must be positive");
  }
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

// Per row, 1 + the column of its largest entry, the first among equals.
Eigen::VectorXi largestColumns(const MatrixXd& t) {
  // Every row starts at label 1 with column 0 as its largest entry, and only a strictly larger
  // entry replaces it: a row 0.4, 0.4, 0.2 keeps label 1.
  Eigen::VectorXi out = Eigen::VectorXi::Ones(t.rows());
  VectorXd largest = t.col(0);
  for (Index k = 1; k < t.cols(); ++k)
    for (Index i = 0; i < t.rows(); ++i)
      if (t(i, k) > largest(i)) {
        largest(i) = t(i, k);
        out(i) = static_cast<int>(k) + 1;
      }
  return out;
}

}  // namespace

// Curves are whitened and scored this many at a time: the coordinates of a
// batch stay small, where those of all curves would be as large as the curves.
constexpr Index batchRows = 64 * rowblocks::blockRows;

int scoreNewCurves(const Eigen::Ref<const MatrixXd>& coefs, const MatrixXd& basisProd,
                   const ProjectionFitParameters& fit, int threads, Eigen::Ref<MatrixXd> tik,
                   Eigen::Ref<Eigen::VectorXi> labels, Eigen::Ref<VectorXd> logDensity) {
  checkShapes(fit, coefs.cols());
  const Index n = coefs.rows(), K = fit.means.rows();
  // A logic_error, unlike the invalid_argument of checkShapes, because the outputs are sized by
  // the calling code and not by the fit's parameters.
  if (tik.rows() != n || tik.cols() != K || labels.size() != n || logDensity.size() != n)
    throw std::logic_error("the outputs of the scoring must have one row per curve");
  const int e = parameterScale(fit);
  // Any centre gives the same densities; the fit's keeps the products with
  // the means as accurate as in the fit.
  const VectorXd centre = fit.subspace.size() > 0
                              ? VectorXd(fit.subspaceCentre)
                              : VectorXd((fit.priorProportions * fit.means).transpose());
  // Not const: the frame is fixed from here on, but whitenNewCurves writes each batch's
  // coordinates into it. setParameters needs the frame's factor, centre and subspace, so it comes
  // after.
  WhitenedData data = newCurvesFrame(basisProd, timesPowerOfTwo(centre, -e), fit.subspace,
                                     timesPowerOfTwo(fit.outsideVar, -2 * e), fit.outsideHarmonics);
  Model model;
  model.threads = threads;
  setParameters(model, fit, data, e);
  // a density over rank dimensions, scored at the scale 2^-e
  const double logScale = static_cast<double>(data.rank) * e * std::log(2.0);
  ProjectionEStepCache cache;
  for (Index first = 0; first < n; first += batchRows) {
    // The last batch holds what remains, and with no curves the loop does not run at all.
    const Index m = std::min(batchRows, n - first);
    whitenNewCurves(coefs.middleRows(first, m), e, threads, data);
    projectionEStep(model, data, cache);
    tik.middleRows(first, m) = model.tik;
    labels.segment(first, m) = largestColumns(model.tik);
    // Shrinking the curves by 2^e multiplies a density over rank dimensions by 2^(e rank), which
    // is taken off here in logarithms. With rank 5 and e = 3 that is 15 log 2, about 10.4 per
    // curve. Posteriors are ratios of densities, so they need no such correction.
    logDensity.segment(first, m) = cache.logNormaliser.array() - logScale;
  }
  return data.rank;
}
