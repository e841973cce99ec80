/*
 * Multiplies a column-major block by a prepared right operand, on a path chosen when that operand
 * was built. The constructor settles the kernel once and prepares its data; tallProduct then picks
 * the path from that state alone: the flag first, then filled lanes, else Eigen's product.
 */
#include "model/kernels/DirectionsProduct.h"

#include "model/kernels/BlockCrossProduct.h"
#include "model/kernels/DirectionsProductLoops.h"

using Eigen::Index;

namespace directionsproduct {
// In DirectionsProductAvx2.cpp, only where CORVALANE_AVX2_KERNELS is 1.
void tallProductAvx2(const double* z, Index m, Index ldz, const double* lanes, Index depth,
                     Index nbColumns, double* out, Index ldo);
}  // namespace directionsproduct

// With AVX-512 its kernel reads q itself; the AVX2 kernel its lanes.
TallProductRight::TallProductRight(const Eigen::MatrixXd& q, bool wide)
    : TallProductRight(q, wide ? fastestVectorKernel() : VectorKernel::portable) {}

TallProductRight::TallProductRight(const Eigen::MatrixXd& q, VectorKernel wanted) : q_(q) {
  const VectorKernel kernel = runnableKernel(wanted);
  avx512_ = kernel == VectorKernel::avx512;
  if (kernel != VectorKernel::avx2) return;
  const Index width = 4;
  lanes_.resize(static_cast<size_t>(q.size() * width));
  // Entry (j, s) starts at (s * rows + j) * 4: with 3 rows, q(1, 2) fills lanes 28 to 31.
  for (Index s = 0; s < q.cols(); ++s)
    for (Index j = 0; j < q.rows(); ++j)
      for (Index e = 0; e < width; ++e) lanes_[(s * q.rows() + j) * width + e] = q(j, s);
}

void tallProduct(const double* z, Index m, Index ldz, const TallProductRight& q, double* out,
                 Index ldo) {
#if CORVALANE_AVX2_KERNELS
  if (q.avx512())
    return directionsproduct::tallProductAvx512(z, m, ldz, q.matrix().data(), q.rows(), q.cols(), out, ldo);
  // An operand without entries has no lanes even under the AVX2 kernel, so it goes to Eigen.
  if (!q.lanes().empty())
    return directionsproduct::tallProductAvx2(z, m, ldz, q.lanes().data(), q.rows(), q.cols(), out, ldo);
#endif
  using Stride = Eigen::OuterStride<>;
  const Eigen::Map<const Eigen::MatrixXd, 0, Stride> block(z, m, q.rows(), Stride(ldz));
  Eigen::Map<Eigen::MatrixXd, 0, Stride> result(out, m, q.cols(), Stride(ldo));
  // noalias writes without a temporary, so out must not overlap z.
  result.noalias() = block * q.matrix();
}
