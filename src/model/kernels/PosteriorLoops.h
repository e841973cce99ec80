#ifndef CORVALANE_POSTERIORLOOPS_H
#define CORVALANE_POSTERIORLOOPS_H

// The loops of PosteriorKernels.h written once over a vector type (see
// BlockCrossProductLoops.h for Ops and for why everything here has internal
// linkage), with the exponential and the logarithm on vectors. Each wide
// translation unit includes this after its target pragma with its own Ops;
// the rows after the last full vector go through ScalarOps, the same
// formulas one row at a time.

#include <Eigen/Core>
#include <cmath>
#include <limits>

#include "model/kernels/PosteriorKernels.h"
#include "model/kernels/ScalarOps.h"

namespace posteriorloops {

using Eigen::Index;

namespace {

// log 2 in two parts, the first with trailing zeros so that k ln2High is
// exact for the k of any double.
constexpr double ln2High = 6.93147180369123816490e-01;
constexpr double ln2Low = 1.90821492927058770002e-10;

// exp(x) for x <= 0 (the normalisation's differences): 2^k exp(x - k log 2)
// with |x - k log 2| <= log(2) / 2, where the Taylor series to degree 13
// is exact to 4e-18. Below -708 (results under the smallest normal double,
// negligible next to the 1 of the row's largest term) it gives 0, also for
// -infinity; NaN stays NaN.
template <class Ops>
typename Ops::Vec expNonPositive(typename Ops::Vec x) {
  using Vec = typename Ops::Vec;
  const Vec k = Ops::round(Ops::mul(x, Ops::set1(1.4426950408889634)));
  Vec r = Ops::nmadd(k, Ops::set1(ln2High), x);
  r = Ops::nmadd(k, Ops::set1(ln2Low), r);
  static constexpr double inverseFactorial[14] = {
      1.0, 1.0, 0.5, 0.16666666666666666, 0.041666666666666664, 0.008333333333333333, 0.001388888888888889,
      0.0001984126984126984, 2.48015873015873e-05, 2.7557319223985893e-06, 2.755731922398589e-07,
      2.505210838544172e-08, 2.08767569878681e-09, 1.6059043836821613e-10};
  Vec p = Ops::set1(inverseFactorial[13]);
  for (int j = 12; j >= 0; --j) p = Ops::madd(p, r, Ops::set1(inverseFactorial[j]));
  return Ops::select(Ops::less(x, Ops::set1(-708.0)), Ops::zero(), Ops::scale2(p, k));
}

// log(x) for positive normal x: x = m 2^e with m in [sqrt(1/2), sqrt(2)),
// log m = 2 atanh(s), s = (m - 1) / (m + 1), |s| <= 0.172, by its series to
// s^23. Anything else gives NaN; callers that meet it fix those lanes.
template <class Ops>
typename Ops::Vec logNormal(typename Ops::Vec x) {
  using Vec = typename Ops::Vec;
  Vec m, e;
  Ops::split(x, m, e);
  const auto big = Ops::greater(m, Ops::set1(1.4142135623730951));
  m = Ops::select(big, Ops::mul(m, Ops::set1(0.5)), m);
  e = Ops::select(big, Ops::add(e, Ops::set1(1.0)), e);
  const Vec s = Ops::div(Ops::sub(m, Ops::set1(1.0)), Ops::add(m, Ops::set1(1.0)));
  const Vec s2 = Ops::mul(s, s);
  static constexpr double inverseOdd[12] = {1.0,      1.0 / 3,  1.0 / 5,  1.0 / 7,  1.0 / 9,  1.0 / 11,
                                             1.0 / 13, 1.0 / 15, 1.0 / 17, 1.0 / 19, 1.0 / 21, 1.0 / 23};
  Vec q = Ops::set1(inverseOdd[11]);
  for (int j = 10; j >= 0; --j) q = Ops::madd(q, s2, Ops::set1(inverseOdd[j]));
  const Vec logm = Ops::mul(Ops::add(s, s), q);
  const Vec value = Ops::madd(e, Ops::set1(ln2High), Ops::madd(e, Ops::set1(ln2Low), logm));
  const Vec normal = Ops::set1(std::numeric_limits<double>::min());
  const Vec largest = Ops::set1(std::numeric_limits<double>::max());
  return Ops::select(Ops::inside(x, normal, largest), value, Ops::set1(std::numeric_limits<double>::quiet_NaN()));
}

// The log-density of the Ops::width rows from row i (see PosteriorKernels.h).
template <class Ops>
typename Ops::Vec rowsLogDensity(const DensityBlock& in, const DensityCluster& c, Index i) {
  using Vec = typename Ops::Vec;
  Vec quadratic = Ops::zero(), scoreSquares = Ops::zero();
  for (int j = 0; j < c.dimension; ++j) {
    const Index s = c.firstColumn + j;
    const Vec score = Ops::sub(Ops::load(in.products + s * in.ldp + i), Ops::set1(c.offsets[s]));
    const Vec square = Ops::mul(score, score);
    quadratic = Ops::madd(square, Ops::set1(c.halfPrecision[j]), quadratic);
    scoreSquares = Ops::add(scoreSquares, square);
  }
  Vec value = Ops::sub(Ops::set1(c.constant), quadratic);
  if (c.dimension < in.r) {
    Vec distance = Ops::zero();
    for (int j = 0; j < in.r; ++j) {
      const Vec x = Ops::sub(Ops::load(in.z + j * in.ldz + i), Ops::set1(c.mean[j]));
      distance = Ops::madd(x, x, distance);
    }
    const Vec residual = Ops::max(Ops::sub(distance, scoreSquares), Ops::zero());
    value = Ops::nmadd(residual, Ops::set1(c.halfResidualPrecision), value);
  }
  if (in.outside != nullptr)
    value = Ops::add(value, Ops::nmadd(Ops::load(in.outside + i), Ops::set1(in.outsideHalfPrecision),
                                       Ops::set1(in.outsideConstant)));
  return value;
}

template <class Ops>
void clusterLogDensities(const DensityBlock& in, const DensityCluster& c, Index m, double* out) {
  Index i = 0;
  for (; i + Ops::width <= m; i += Ops::width) Ops::store(out + i, rowsLogDensity<Ops>(in, c, i));
  for (; i < m; ++i) out[i] = rowsLogDensity<ScalarOps>(in, c, i);
}

// Rows i.. : the largest entry, the exponentials, their sum; a row that is
// not finite ends with a normaliser that is not finite either.
template <class Ops>
void normaliseRows(const double* logJoint, Index ldl, Index K, double* posterior, Index ldp,
                   double* logNormaliser, Index i) {
  using Vec = typename Ops::Vec;
  Vec top = Ops::set1(-std::numeric_limits<double>::infinity());
  for (Index k = 0; k < K; ++k) top = Ops::max(Ops::load(logJoint + k * ldl + i), top);
  Vec sum = Ops::zero();
  for (Index k = 0; k < K; ++k) {
    const Vec e = expNonPositive<Ops>(Ops::sub(Ops::load(logJoint + k * ldl + i), top));
    Ops::store(posterior + k * ldp + i, e);
    sum = Ops::add(sum, e);
  }
  const Vec inverse = Ops::div(Ops::set1(1.0), sum);
  for (Index k = 0; k < K; ++k)
    Ops::store(posterior + k * ldp + i, Ops::mul(Ops::load(posterior + k * ldp + i), inverse));
  Ops::store(logNormaliser + i, Ops::add(top, logNormal<Ops>(sum)));
}

template <class Ops>
void normaliseBlock(const double* logJoint, Index ldl, Index m, Index K, double* posterior, Index ldp,
                    double* logNormaliser) {
  Index i = 0;
  for (; i + Ops::width <= m; i += Ops::width) normaliseRows<Ops>(logJoint, ldl, K, posterior, ldp, logNormaliser, i);
  for (; i < m; ++i) normaliseRows<ScalarOps>(logJoint, ldl, K, posterior, ldp, logNormaliser, i);
}

// logNormaliser_i + log sum_k posterior(i, k) ratio_k for the rows i.., the
// logarithm of what is not a positive normal double from std::log.
template <class Ops>
typename Ops::Vec rowsLogMixture(const double* logNormaliser, const double* posterior, Index ldp, Index K,
                                 const double* ratio, Index i) {
  using Vec = typename Ops::Vec;
  Vec mixed = Ops::zero();
  for (Index k = 0; k < K; ++k) mixed = Ops::madd(Ops::load(posterior + k * ldp + i), Ops::set1(ratio[k]), mixed);
  Vec value = logNormal<Ops>(mixed);
  const double normal = std::numeric_limits<double>::min(), largest = std::numeric_limits<double>::max();
  if (Ops::bits(Ops::inside(mixed, Ops::set1(normal), Ops::set1(largest))) != (1 << Ops::width) - 1) {
    double lanes[Ops::width], logs[Ops::width];
    Ops::store(lanes, mixed);
    Ops::store(logs, value);
    for (Index l = 0; l < Ops::width; ++l)
      if (!(lanes[l] >= normal && lanes[l] <= largest)) logs[l] = std::log(lanes[l]);
    value = Ops::load(logs);
  }
  return Ops::add(Ops::load(logNormaliser + i), value);
}

template <class Ops>
double logMixtureSum(const double* logNormaliser, const double* posterior, Index ldp, Index m, Index K,
                     const double* ratio) {
  typename Ops::Vec acc = Ops::zero();
  Index i = 0;
  for (; i + Ops::width <= m; i += Ops::width)
    acc = Ops::add(acc, rowsLogMixture<Ops>(logNormaliser, posterior, ldp, K, ratio, i));
  double total = Ops::sum(acc);
  for (; i < m; ++i) total += rowsLogMixture<ScalarOps>(logNormaliser, posterior, ldp, K, ratio, i);
  return total;
}

// labels[i] = 1 + the first k of the largest posterior(i, k), rows i..: a
// NaN is never larger, so a row that starts with one keeps label 1.
template <class Ops>
void rowsLabels(const double* posterior, Index ldp, Index K, Index i, int* labels) {
  using Vec = typename Ops::Vec;
  Vec best = Ops::zero(), largest = Ops::load(posterior + i);
  for (Index k = 1; k < K; ++k) {
    const Vec value = Ops::load(posterior + k * ldp + i);
    const auto larger = Ops::greater(value, largest);
    best = Ops::select(larger, Ops::set1(static_cast<double>(k)), best);
    largest = Ops::select(larger, value, largest);
  }
  double lanes[Ops::width];
  Ops::store(lanes, best);
  for (Index l = 0; l < Ops::width; ++l) labels[i + l] = static_cast<int>(lanes[l]) + 1;
}

template <class Ops>
void labelRows(const double* posterior, Index ldp, Index m, Index K, int* labels) {
  Index i = 0;
  for (; i + Ops::width <= m; i += Ops::width) rowsLabels<Ops>(posterior, ldp, K, i, labels);
  for (; i < m; ++i) rowsLabels<ScalarOps>(posterior, ldp, K, i, labels);
}

}  // namespace

}  // namespace posteriorloops

#endif
