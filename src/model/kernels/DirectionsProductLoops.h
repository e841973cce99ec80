#ifndef CORVALANE_DIRECTIONSPRODUCTLOOPS_H
#define CORVALANE_DIRECTIONSPRODUCTLOOPS_H

// The loops of the product by the directions, out = z q (DirectionsProduct.h),
// written once over a vector type for the wide kernels that broadcast the
// right operand's entries from memory (see BlockCrossProductLoops.h for Ops
// and for why everything here has internal linkage). The rows after the last
// vector go through ScalarOps.

#include <Eigen/Core>

#include "model/kernels/ScalarOps.h"

namespace directionsproduct {

using Eigen::Index;

namespace {

// out(i.., s0..s0+3) for two vectors of rows over the whole depth, in eight
// accumulators; q is depth x nbColumns, column-major.
template <class Ops>
void productTile(const double* z, Index ldz, const double* q, Index depth, Index i, Index s0, double* out,
                 Index ldo) {
  using Vec = typename Ops::Vec;
  constexpr Index w = Ops::width;
  const double* q0 = q + s0 * depth;
  Vec o00 = Ops::zero(), o01 = o00, o02 = o00, o03 = o00, o10 = o00, o11 = o00, o12 = o00, o13 = o00;
  for (Index j = 0; j < depth; ++j) {
    const Vec z0 = Ops::load(z + j * ldz + i), z1 = Ops::load(z + j * ldz + i + w);
    Vec e = Ops::set1(q0[j]);
    o00 = Ops::madd(z0, e, o00);
    o10 = Ops::madd(z1, e, o10);
    e = Ops::set1(q0[depth + j]);
    o01 = Ops::madd(z0, e, o01);
    o11 = Ops::madd(z1, e, o11);
    e = Ops::set1(q0[2 * depth + j]);
    o02 = Ops::madd(z0, e, o02);
    o12 = Ops::madd(z1, e, o12);
    e = Ops::set1(q0[3 * depth + j]);
    o03 = Ops::madd(z0, e, o03);
    o13 = Ops::madd(z1, e, o13);
  }
  double* o = out + s0 * ldo + i;
  Ops::store(o, o00);
  Ops::store(o + w, o10);
  Ops::store(o + ldo, o01);
  Ops::store(o + ldo + w, o11);
  Ops::store(o + 2 * ldo, o02);
  Ops::store(o + 2 * ldo + w, o12);
  Ops::store(o + 3 * ldo, o03);
  Ops::store(o + 3 * ldo + w, o13);
}

// out(i.., s) for one vector of rows.
template <class Ops>
void productVector(const double* z, Index ldz, const double* q, Index depth, Index i, Index s, double* out,
                   Index ldo) {
  typename Ops::Vec acc = Ops::zero();
  for (Index j = 0; j < depth; ++j) acc = Ops::madd(Ops::load(z + j * ldz + i), Ops::set1(q[s * depth + j]), acc);
  Ops::store(out + s * ldo + i, acc);
}

// out(i.., s0..s0+nbCols-1) for nbVecs vectors of rows over the whole depth,
// nbVecs x nbCols accumulators: with 4 x 4, each step of the depth loads 4
// vectors of z and broadcasts 4 entries of q for 16 multiply-adds, and the
// 16 independent chains hide the multiply-add's latency on both of a core's
// units (2 x 4 leaves them waiting). Every entry of out is the same sum in
// the same order whatever the tile.
template <class Ops, int nbVecs, int nbCols>
void productPanel(const double* z, Index ldz, const double* q, Index depth, Index i, Index s0, double* out,
                  Index ldo) {
  using Vec = typename Ops::Vec;
  constexpr Index w = Ops::width;
  const double* q0 = q + s0 * depth;
  Vec acc[nbVecs][nbCols];
#pragma GCC unroll 16
  for (int a = 0; a < nbVecs; ++a)
#pragma GCC unroll 16
    for (int c = 0; c < nbCols; ++c) acc[a][c] = Ops::zero();
  for (Index j = 0; j < depth; ++j) {
    Vec zj[nbVecs];
#pragma GCC unroll 16
    for (int a = 0; a < nbVecs; ++a) zj[a] = Ops::load(z + j * ldz + i + a * w);
#pragma GCC unroll 16
    for (int c = 0; c < nbCols; ++c) {
      const Vec e = Ops::set1(q0[c * depth + j]);
#pragma GCC unroll 16
      for (int a = 0; a < nbVecs; ++a) acc[a][c] = Ops::madd(zj[a], e, acc[a][c]);
    }
  }
#pragma GCC unroll 16
  for (int c = 0; c < nbCols; ++c)
#pragma GCC unroll 16
    for (int a = 0; a < nbVecs; ++a) Ops::store(out + (s0 + c) * ldo + i + a * w, acc[a][c]);
}

template <class Ops>
void productRows(const double* z, Index m, Index ldz, const double* q, Index depth, Index nbColumns, double* out,
                 Index ldo) {
  const Index panelRows = 4 * Ops::width, tileRows = 2 * Ops::width;
  Index i = 0;
  for (; i + panelRows <= m; i += panelRows) {
    Index s = 0;
    for (; s + 4 <= nbColumns; s += 4) productPanel<Ops, 4, 4>(z, ldz, q, depth, i, s, out, ldo);
    for (; s < nbColumns; ++s) productPanel<Ops, 4, 1>(z, ldz, q, depth, i, s, out, ldo);
  }
  for (; i + tileRows <= m; i += tileRows) {
    Index s = 0;
    for (; s + 4 <= nbColumns; s += 4) productTile<Ops>(z, ldz, q, depth, i, s, out, ldo);
    for (; s < nbColumns; ++s) {
      productVector<Ops>(z, ldz, q, depth, i, s, out, ldo);
      productVector<Ops>(z, ldz, q, depth, i + Ops::width, s, out, ldo);
    }
  }
  for (; i + Ops::width <= m; i += Ops::width)
    for (Index s = 0; s < nbColumns; ++s) productVector<Ops>(z, ldz, q, depth, i, s, out, ldo);
  for (; i < m; ++i)
    for (Index s = 0; s < nbColumns; ++s) productVector<ScalarOps>(z, ldz, q, depth, i, s, out, ldo);
}

}  // namespace

// The AVX-512 version, in its own translation unit; defined only where
// CORVALANE_WIDE_KERNELS is 1, and to be called only on a processor with
// AVX-512.
void tallProductAvx512(const double* z, Index m, Index ldz, const double* q, Index depth, Index nbColumns,
                       double* out, Index ldo);

}  // namespace directionsproduct

#endif
