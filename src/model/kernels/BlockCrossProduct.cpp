/*
 * Routes a cross product to one of several kernels, chosen at run time by the request and the
 * processor, within what the build contains. The branches go from the widest kernel to the
 * plainest and each returns, so Eigen's rank update is reached when it is asked for or when no
 * vector kernel was compiled in to take the call.
 */
#include "model/kernels/BlockCrossProduct.h"

#include "model/kernels/BlockCrossProductLoops.h"
#include "model/kernels/EngineLoops.h"
#include "model/kernels/PortableOps.h"
#include "model/kernels/VectorKernel.h"

using Eigen::Index;

namespace {

void addEigenCrossProduct(const double* y, Index m, Index r, Index ldy, double* c, Index ldc) {
  using Stride = Eigen::OuterStride<>;
  const Eigen::Map<const Eigen::MatrixXd, 0, Stride> block(y, m, r, Stride(ldy));
  Eigen::Map<Eigen::MatrixXd, 0, Stride> result(c, r, r, Stride(ldc));
  // rankUpdate adds A A', so the transposed block gives y' y, written to the lower triangle only.
  if (m > 0 && r > 0) result.selfadjointView<Eigen::Lower>().rankUpdate(block.transpose());
}

}  // namespace

CrossProductKernel fastestCrossProductKernel() {
  switch (fastestVectorKernel()) {
    case VectorKernel::avx512:
      return CrossProductKernel::avx512;
    case VectorKernel::avx2:
      return CrossProductKernel::avx2;
    default:
      return CrossProductKernel::portable;
  }
}

void addLowerCrossProduct(const double* y, Index m, Index r, Index ldy, double* c, Index ldc,
                          CrossProductKernel kernel) {
#if CORVALANE_WIDE_KERNELS
  // The branches below test what runnableKernel answers, not the request itself, so the wide loops
  // are entered only after that check.
  const VectorKernel wide = kernel == CrossProductKernel::avx512 ? runnableKernel(VectorKernel::avx512)
                            : kernel == CrossProductKernel::avx2 ? runnableKernel(VectorKernel::avx2)
                                                                 : VectorKernel::portable;
  if (wide == VectorKernel::avx512) return EngineLoops<VectorKernel::avx512>::addLowerCrossProduct(y, m, r, ldy, c, ldc);
  if (wide == VectorKernel::avx2) return EngineLoops<VectorKernel::avx2>::addLowerCrossProduct(y, m, r, ldy, c, ldc);
#endif
#if CORVALANE_PACKET_OPS
  if (kernel != CrossProductKernel::eigen)
    return crossproductloops::addLowerCrossProduct<PortableOps>(y, m, r, ldy, c, ldc);
#endif
  addEigenCrossProduct(y, m, r, ldy, c, ldc);
}
