// The product by the directions on 4 lanes of fused multiply-adds. Only this
// file and EngineLoopsAvx2.cpp are compiled for AVX2 and FMA (by pragma, so
// the package needs no flags); their functions run only where
// fastestVectorKernel() found both.

// Before the pragma: Eigen itself stays portable.
#include "model/kernels/BlockCrossProduct.h"

#if CORVALANE_AVX2_KERNELS

#pragma GCC push_options
#pragma GCC target("avx2,fma")
// After the pragma, so that its templates compile for AVX2 too.
#include "model/kernels/Avx2Ops.h"

namespace {

using Ops = Avx2Ops;
using Eigen::Index;

// The right operand's entry (j, s) repeated over Ops::width lanes.
inline const double* laneEntry(const double* lanes, Index rows, Index width, Index j, Index s) {
  return lanes + (s * rows + j) * width;
}

// out(i.., s0..s0+3) over the whole depth: two vectors of rows x 4 columns.
void productTile(const double* z, Index ldz, const double* lanes, Index depth, Index i, Index s0,
                 double* out, Index ldo) {
  using Vec = Ops::Vec;
  constexpr Index w = Ops::width;
  Vec o00 = Ops::zero(), o01 = o00, o02 = o00, o03 = o00, o10 = o00, o11 = o00, o12 = o00, o13 = o00;
  for (Index j = 0; j < depth; ++j) {
    const Vec z0 = Ops::load(z + j * ldz + i);
    const Vec z1 = Ops::load(z + j * ldz + i + w);
    Vec q = Ops::load(laneEntry(lanes, depth, w, j, s0));
    o00 = Ops::madd(z0, q, o00);
    o10 = Ops::madd(z1, q, o10);
    q = Ops::load(laneEntry(lanes, depth, w, j, s0 + 1));
    o01 = Ops::madd(z0, q, o01);
    o11 = Ops::madd(z1, q, o11);
    q = Ops::load(laneEntry(lanes, depth, w, j, s0 + 2));
    o02 = Ops::madd(z0, q, o02);
    o12 = Ops::madd(z1, q, o12);
    q = Ops::load(laneEntry(lanes, depth, w, j, s0 + 3));
    o03 = Ops::madd(z0, q, o03);
    o13 = Ops::madd(z1, q, o13);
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

// Rows i.. (one vector, or one row at the end) times column s.
void productColumn(const double* z, Index rows, Index ldz, const double* lanes, Index depth, Index i,
                   Index s, double* out, Index ldo) {
  using Vec = Ops::Vec;
  if (rows == Ops::width) {
    Vec acc = Ops::zero();
    for (Index j = 0; j < depth; ++j)
      acc = Ops::madd(Ops::load(z + j * ldz + i), Ops::load(laneEntry(lanes, depth, Ops::width, j, s)), acc);
    Ops::store(out + s * ldo + i, acc);
    return;
  }
  double acc = 0.0;
  for (Index j = 0; j < depth; ++j) acc += z[j * ldz + i] * laneEntry(lanes, depth, Ops::width, j, s)[0];
  out[s * ldo + i] = acc;
}

// out = z q, q given by its entries over the lanes (depth x nbColumns).
void productRows(const double* z, Index m, Index ldz, const double* lanes, Index depth, Index nbColumns,
                 double* out, Index ldo) {
  const Index tileRows = 2 * Ops::width;
  Index i = 0;
  for (; i + tileRows <= m; i += tileRows) {
    Index s = 0;
    for (; s + 4 <= nbColumns; s += 4) productTile(z, ldz, lanes, depth, i, s, out, ldo);
    for (; s < nbColumns; ++s)
      for (Index h = 0; h < tileRows; h += Ops::width)
        productColumn(z, Ops::width, ldz, lanes, depth, i + h, s, out, ldo);
  }
  while (i < m) {
    const Index rows = m - i >= Ops::width ? Ops::width : 1;
    for (Index s = 0; s < nbColumns; ++s) productColumn(z, rows, ldz, lanes, depth, i, s, out, ldo);
    i += rows;
  }
}

}  // namespace

namespace directionsproduct {

void tallProductAvx2(const double* z, Index m, Index ldz, const double* lanes, Index depth,
                     Index nbColumns, double* out, Index ldo) {
  productRows(z, m, ldz, lanes, depth, nbColumns, out, ldo);
}

}  // namespace directionsproduct

#pragma GCC pop_options

#endif
