#ifndef CORVALANE_BLOCKCROSSPRODUCTLOOPS_H
#define CORVALANE_BLOCKCROSSPRODUCTLOOPS_H

// The loops of the block cross product, written once over a vector type: Ops
// gives its width, zero, unaligned load, multiply-add and the sum of the
// lanes, and whether the vector unit has 32 registers (manyRegisters). Each
// instruction set includes this in its own translation unit with its own
// Ops, so that the same loops compile to its instructions.
// The summation order depends on the sizes and on Ops::width only.
//
// Everything here but the last declaration has internal linkage: a
// translation unit compiled for wider instructions must not lend its copy of
// a shared inline function to one that runs on any processor.

#include <Eigen/Core>

namespace crossproductloops {

using Eigen::Index;

namespace {

// c(a0 + q, b0 + t) += y_(a0 + q)' y_(b0 + t) for the tile entries on or
// below the diagonal, y_j being column j.
inline void storeLower(const double* sums, int na, int nb, Index a0, Index b0, double* c, Index ldc) {
  for (int q = 0; q < na; ++q)
    for (int t = 0; t < nb; ++t)
      if (b0 + t <= a0 + q) c[(a0 + q) + (b0 + t) * ldc] += sums[q * nb + t];
}

// The 4 x 2 tile, written out so that its eight accumulators stay in registers.
template <class Ops>
void crossTile42(const double* y, Index m, Index ldy, Index a0, Index b0, double* c, Index ldc) {
  using Vec = typename Ops::Vec;
  const double* ya[4] = {y + a0 * ldy, y + (a0 + 1) * ldy, y + (a0 + 2) * ldy, y + (a0 + 3) * ldy};
  const double* yb[2] = {y + b0 * ldy, y + (b0 + 1) * ldy};
  Vec c00 = Ops::zero(), c01 = c00, c10 = c00, c11 = c00, c20 = c00, c21 = c00, c30 = c00, c31 = c00;
  Index i = 0;
  for (; i + Ops::width <= m; i += Ops::width) {
    const Vec b0v = Ops::load(yb[0] + i), b1v = Ops::load(yb[1] + i);
    Vec a = Ops::load(ya[0] + i);
    c00 = Ops::madd(a, b0v, c00);
    c01 = Ops::madd(a, b1v, c01);
    a = Ops::load(ya[1] + i);
    c10 = Ops::madd(a, b0v, c10);
    c11 = Ops::madd(a, b1v, c11);
    a = Ops::load(ya[2] + i);
    c20 = Ops::madd(a, b0v, c20);
    c21 = Ops::madd(a, b1v, c21);
    a = Ops::load(ya[3] + i);
    c30 = Ops::madd(a, b0v, c30);
    c31 = Ops::madd(a, b1v, c31);
  }
  double sums[8] = {Ops::sum(c00), Ops::sum(c01), Ops::sum(c10), Ops::sum(c11),
                    Ops::sum(c20), Ops::sum(c21), Ops::sum(c30), Ops::sum(c31)};
  for (; i < m; ++i)
    for (int q = 0; q < 4; ++q)
      for (int t = 0; t < 2; ++t) sums[q * 2 + t] += ya[q][i] * yb[t][i];
  storeLower(sums, 4, 2, a0, b0, c, ldc);
}

// The 4 x 4 tile, for vector units with 32 registers: sixteen accumulators
// and the eight loads of a step stay in registers, half a load per
// multiply-add.
template <class Ops>
void crossTile44(const double* y, Index m, Index ldy, Index a0, Index b0, double* c, Index ldc) {
  using Vec = typename Ops::Vec;
  const double* ya = y + a0 * ldy;
  const double* yb = y + b0 * ldy;
  Vec c00 = Ops::zero(), c01 = c00, c02 = c00, c03 = c00, c10 = c00, c11 = c00, c12 = c00, c13 = c00;
  Vec c20 = c00, c21 = c00, c22 = c00, c23 = c00, c30 = c00, c31 = c00, c32 = c00, c33 = c00;
  Index i = 0;
  for (; i + Ops::width <= m; i += Ops::width) {
    const Vec b0v = Ops::load(yb + i), b1v = Ops::load(yb + ldy + i);
    const Vec b2v = Ops::load(yb + 2 * ldy + i), b3v = Ops::load(yb + 3 * ldy + i);
    Vec a = Ops::load(ya + i);
    c00 = Ops::madd(a, b0v, c00);
    c01 = Ops::madd(a, b1v, c01);
    c02 = Ops::madd(a, b2v, c02);
    c03 = Ops::madd(a, b3v, c03);
    a = Ops::load(ya + ldy + i);
    c10 = Ops::madd(a, b0v, c10);
    c11 = Ops::madd(a, b1v, c11);
    c12 = Ops::madd(a, b2v, c12);
    c13 = Ops::madd(a, b3v, c13);
    a = Ops::load(ya + 2 * ldy + i);
    c20 = Ops::madd(a, b0v, c20);
    c21 = Ops::madd(a, b1v, c21);
    c22 = Ops::madd(a, b2v, c22);
    c23 = Ops::madd(a, b3v, c23);
    a = Ops::load(ya + 3 * ldy + i);
    c30 = Ops::madd(a, b0v, c30);
    c31 = Ops::madd(a, b1v, c31);
    c32 = Ops::madd(a, b2v, c32);
    c33 = Ops::madd(a, b3v, c33);
  }
  double sums[16] = {Ops::sum(c00), Ops::sum(c01), Ops::sum(c02), Ops::sum(c03),
                     Ops::sum(c10), Ops::sum(c11), Ops::sum(c12), Ops::sum(c13),
                     Ops::sum(c20), Ops::sum(c21), Ops::sum(c22), Ops::sum(c23),
                     Ops::sum(c30), Ops::sum(c31), Ops::sum(c32), Ops::sum(c33)};
  for (; i < m; ++i)
    for (int q = 0; q < 4; ++q)
      for (int t = 0; t < 4; ++t) sums[q * 4 + t] += ya[q * ldy + i] * yb[t * ldy + i];
  storeLower(sums, 4, 4, a0, b0, c, ldc);
}

// Any smaller tile, at the edges.
template <class Ops, int NA, int NB>
void crossTile(const double* y, Index m, Index ldy, Index a0, Index b0, double* c, Index ldc) {
  using Vec = typename Ops::Vec;
  Vec acc[NA * NB];
  for (int e = 0; e < NA * NB; ++e) acc[e] = Ops::zero();
  Index i = 0;
  for (; i + Ops::width <= m; i += Ops::width)
    for (int q = 0; q < NA; ++q) {
      const Vec a = Ops::load(y + (a0 + q) * ldy + i);
      for (int t = 0; t < NB; ++t)
        acc[q * NB + t] = Ops::madd(a, Ops::load(y + (b0 + t) * ldy + i), acc[q * NB + t]);
    }
  double sums[NA * NB];
  for (int e = 0; e < NA * NB; ++e) sums[e] = Ops::sum(acc[e]);
  for (; i < m; ++i)
    for (int q = 0; q < NA; ++q)
      for (int t = 0; t < NB; ++t) sums[q * NB + t] += y[(a0 + q) * ldy + i] * y[(b0 + t) * ldy + i];
  storeLower(sums, NA, NB, a0, b0, c, ldc);
}

// The tiles of NA rows of c from row a0, up to the diagonal.
template <class Ops, int NA>
void crossRows(const double* y, Index m, Index ldy, Index a0, double* c, Index ldc) {
  Index b0 = 0;
  if constexpr (NA == 4 && Ops::manyRegisters) {
    for (; b0 <= a0; b0 += 4) crossTile44<Ops>(y, m, ldy, a0, b0, c, ldc);
    return;
  }
  for (; b0 + 2 <= a0 + NA; b0 += 2) {
    if (NA == 4)
      crossTile42<Ops>(y, m, ldy, a0, b0, c, ldc);
    else
      crossTile<Ops, NA, 2>(y, m, ldy, a0, b0, c, ldc);
  }
  if (b0 < a0 + NA) crossTile<Ops, NA, 1>(y, m, ldy, a0, b0, c, ldc);
}

template <class Ops>
void addLowerCrossProduct(const double* y, Index m, Index r, Index ldy, double* c, Index ldc) {
  Index a0 = 0;
  for (; a0 + 4 <= r; a0 += 4) crossRows<Ops, 4>(y, m, ldy, a0, c, ldc);
  switch (r - a0) {
    case 3:
      crossRows<Ops, 3>(y, m, ldy, a0, c, ldc);
      break;
    case 2:
      crossRows<Ops, 2>(y, m, ldy, a0, c, ldc);
      break;
    case 1:
      crossRows<Ops, 1>(y, m, ldy, a0, c, ldc);
      break;
    default:
      break;
  }
}

}  // namespace

}  // namespace crossproductloops

#endif
