#ifndef CORVALANE_MOMENTLOOPS_H
#define CORVALANE_MOMENTLOOPS_H

// The loops of the weighted moments of one block of rows and one cluster,
// written once over a vector type (see BlockCrossProductLoops.h for Ops and
// for why everything here has internal linkage): the weighted sums of the
// columns, and the block centred on its mean and scaled by the roots of the
// weights, which the cross product then reads. The summation order depends
// on the sizes and on Ops::width only.

#include <Eigen/Core>
#include <cmath>

namespace momentloops {

using Eigen::Index;

namespace {

// sum_i w_i over m rows.
template <class Ops>
double weightSum(const double* w, Index m) {
  typename Ops::Vec acc = Ops::zero();
  Index i = 0;
  for (; i + Ops::width <= m; i += Ops::width) acc = Ops::add(acc, Ops::load(w + i));
  double total = Ops::sum(acc);
  for (; i < m; ++i) total += w[i];
  return total;
}

// sums[j] = sum_i w_i z(i, j) for the columns j0 .. j0 + 3.
template <class Ops>
void fourColumnSums(const double* z, Index ldz, Index m, Index j0, const double* w, double* sums) {
  using Vec = typename Ops::Vec;
  const double* c[4] = {z + j0 * ldz, z + (j0 + 1) * ldz, z + (j0 + 2) * ldz, z + (j0 + 3) * ldz};
  Vec a0 = Ops::zero(), a1 = a0, a2 = a0, a3 = a0;
  Index i = 0;
  for (; i + Ops::width <= m; i += Ops::width) {
    const Vec wi = Ops::load(w + i);
    a0 = Ops::madd(wi, Ops::load(c[0] + i), a0);
    a1 = Ops::madd(wi, Ops::load(c[1] + i), a1);
    a2 = Ops::madd(wi, Ops::load(c[2] + i), a2);
    a3 = Ops::madd(wi, Ops::load(c[3] + i), a3);
  }
  double s[4] = {Ops::sum(a0), Ops::sum(a1), Ops::sum(a2), Ops::sum(a3)};
  for (; i < m; ++i)
    for (int q = 0; q < 4; ++q) s[q] += w[i] * c[q][i];
  for (int q = 0; q < 4; ++q) sums[j0 + q] = s[q];
}

// sums[j] = sum_i w_i z(i, j), j < r, for z m x r (leading dimension ldz).
template <class Ops>
void weightedColumnSums(const double* z, Index ldz, Index m, Index r, const double* w, double* sums) {
  Index j = 0;
  for (; j + 4 <= r; j += 4) fourColumnSums<Ops>(z, ldz, m, j, w, sums);
  for (; j < r; ++j) {
    typename Ops::Vec acc = Ops::zero();
    const double* c = z + j * ldz;
    Index i = 0;
    for (; i + Ops::width <= m; i += Ops::width) acc = Ops::madd(Ops::load(w + i), Ops::load(c + i), acc);
    double s = Ops::sum(acc);
    for (; i < m; ++i) s += w[i] * c[i];
    sums[j] = s;
  }
}

// out(i, j) = sqrt(w_i) (z(i, j) - mean_j) for the m rows and r columns;
// root (m) receives the sqrt(w_i).
template <class Ops>
void centreRows(const double* z, Index ldz, Index m, Index r, const double* mean, const double* w,
                double* root, double* out, Index ldo) {
  Index i = 0;
  for (; i + Ops::width <= m; i += Ops::width) Ops::store(root + i, Ops::sqrt(Ops::load(w + i)));
  for (; i < m; ++i) root[i] = std::sqrt(w[i]);
  for (Index j = 0; j < r; ++j) {
    const typename Ops::Vec mj = Ops::set1(mean[j]);
    const double* c = z + j * ldz;
    double* o = out + j * ldo;
    for (i = 0; i + Ops::width <= m; i += Ops::width)
      Ops::store(o + i, Ops::mul(Ops::sub(Ops::load(c + i), mj), Ops::load(root + i)));
    for (; i < m; ++i) o[i] = (c[i] - mean[j]) * root[i];
  }
}

// The weights of the m rows that count (not below threshold, not 0, or NaN)
// into weights, the others as 0, and those rows into kept (room for m plus a
// vector); their count. For the wide Ops only (with masks), the last rows
// one at a time.
template <class Ops>
Index keepWeights(const double* t, Index m, double threshold, double* weights, Index* kept) {
  const typename Ops::Vec floor = Ops::set1(threshold), zero = Ops::zero();
  Index count = 0, i = 0;
  for (; i + Ops::width <= m; i += Ops::width) {
    const typename Ops::Vec v = Ops::load(t + i);
    const typename Ops::Vec w = Ops::select(Ops::less(v, floor), zero, v);
    Ops::store(weights + i, w);
    count += Ops::storeLanes(Ops::bits(Ops::notEqual(w, zero)), i, kept + count);
  }
  for (; i < m; ++i) {
    const double v = t[i];
    const bool keep = !(v < threshold) && v != 0.0;
    weights[i] = keep ? v : 0.0;
    kept[count] = i;
    count += keep ? 1 : 0;
  }
  return count;
}

}  // namespace

}  // namespace momentloops

#endif
