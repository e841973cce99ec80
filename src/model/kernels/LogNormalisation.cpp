/*
 * Turns rows of log joint densities into posteriors and log normalisers in two passes. The first
 * subtracts each row's largest entry before exponentiating, without testing for special values.
 * The second must follow it, as it picks the rows to rewrite by their non-finite log normalisers.
 * It reads logJoint again, so posterior must not share storage with logJoint.
 */
#include "model/kernels/LogNormalisation.h"

#include <cmath>
#include <limits>

void normaliseLogRows(const Eigen::MatrixXd& logJoint, Eigen::MatrixXd& posterior,
                      Eigen::VectorXd& logNormaliser) {
  // An Eigen::Ref cannot resize what it views, so both outputs get their size before the call.
  posterior.resize(logJoint.rows(), logJoint.cols());
  logNormaliser.resize(logJoint.rows());
  normaliseLogRowsInto(logJoint, posterior, logNormaliser);
}

namespace {

// Rows i.. of the normalisation, Rows::RowsAtCompileTime at a time in
// fixed-size arrays: the largest entry, the exponentials, their sum.
template <class Rows>
void normaliseRows(const Eigen::Ref<const Eigen::MatrixXd>& logJoint,
                   Eigen::Ref<Eigen::MatrixXd> posterior, Eigen::Ref<Eigen::VectorXd> logNormaliser,
                   Eigen::Index i) {
  using In = Eigen::Map<const Rows, Eigen::Unaligned>;
  using Out = Eigen::Map<Rows, Eigen::Unaligned>;
  const Eigen::Index K = logJoint.cols();
  const double* in = logJoint.data() + i;
  double* out = posterior.data() + i;
  // The maps address raw storage, so columns are stepped by the outer stride, which exceeds the
  // row count for a block of rows of a larger matrix.
  const Eigen::Index ldIn = logJoint.outerStride(), ldOut = posterior.outerStride();
  Rows top = Rows::Constant(-std::numeric_limits<double>::infinity());
  for (Eigen::Index k = 0; k < K; ++k) top = top.max(In(in + k * ldIn));
  Rows sum = Rows::Zero();
  for (Eigen::Index k = 0; k < K; ++k) {
    Out exponential(out + k * ldOut);
    // With the largest entry taken out, a finite row's exponentials lie in 0 to 1 and their sum in
    // 1 to K. Entries -1000 and -1001 give 1 and 0.368, sum 1.368, posteriors 0.731 and 0.269, and
    // log normaliser -1000 + 0.313 = -999.687.
    exponential = (In(in + k * ldIn) - top).exp();
    sum += exponential;
  }
  const Rows inverse = sum.inverse();
  for (Eigen::Index k = 0; k < K; ++k) Out(out + k * ldOut) *= inverse;
  // An infinite top stays non-finite here whatever the sum, which marks the row for
  // fixNonFiniteRows.
  Out(logNormaliser.data() + i) = top + sum.log();
}

}  // namespace

void normaliseLogRowsInto(const Eigen::Ref<const Eigen::MatrixXd>& logJoint,
                          Eigen::Ref<Eigen::MatrixXd> posterior,
                          Eigen::Ref<Eigen::VectorXd> logNormaliser) {
  const double inf = std::numeric_limits<double>::infinity();
  const Eigen::Index n = logJoint.rows(), K = logJoint.cols();

  // A few curves at a time, vectorised across them; rows that are not finite
  // are redone one by one.
  using Group = Eigen::Array<double, 4, 1>;
  Eigen::Index first = 0;
  if (K > 0) {
    for (; first + Group::RowsAtCompileTime <= n; first += Group::RowsAtCompileTime)
      normaliseRows<Group>(logJoint, posterior, logNormaliser, first);
    for (; first < n; ++first)
      normaliseRows<Eigen::Array<double, 1, 1>>(logJoint, posterior, logNormaliser, first);
  } else {
    // Without columns the sum is empty and its log -infinity, which fixNonFiniteRows keeps.
    logNormaliser.setConstant(-inf);
  }
  fixNonFiniteRows(logJoint, posterior, logNormaliser);
}

void fixNonFiniteRows(const Eigen::Ref<const Eigen::MatrixXd>& logJoint, Eigen::Ref<Eigen::MatrixXd> posterior,
                      Eigen::Ref<Eigen::VectorXd> logNormaliser) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Eigen::Index n = logJoint.rows(), K = logJoint.cols();
  for (Eigen::Index i = 0; i < n; ++i) {
    if (std::isfinite(logNormaliser(i))) continue;
    bool hasNan = false;
    // Held at the first +infinity, so ties go to the lowest column: 3, inf, inf gives posterior 0,
    // 1, 0.
    Eigen::Index infiniteAt = -1;
    for (Eigen::Index k = 0; k < K; ++k) {
      const double value = logJoint(i, k);
      if (std::isnan(value)) hasNan = true;
      else if (value == inf && infiniteAt < 0) infiniteAt = k;
    }
    if (infiniteAt >= 0) {
      posterior.row(i).setZero();
      posterior(i, infiniteAt) = 1.0;
      logNormaliser(i) = hasNan ? nan : inf;
    } else if (hasNan) {
      posterior.row(i).setConstant(nan);
      logNormaliser(i) = nan;
    } else {
      posterior.row(i).setConstant(nan);
      logNormaliser(i) = -inf;
    }
  }
}
