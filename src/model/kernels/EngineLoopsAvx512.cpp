// The engine's loops (EngineLoops.h) on 8 lanes of AVX-512, and the product
// by the directions there. Only this file is compiled for AVX-512 (by
// pragma, so the package needs no flags); its functions run only where
// fastestVectorKernel() found it.

// Before the pragma: Eigen itself stays portable.
#include "model/kernels/BlockCrossProduct.h"
#include "model/kernels/PosteriorKernels.h"

#if CORVALANE_WIDE_KERNELS

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx2,fma")
// After the pragma, so that their templates compile for AVX-512 too.
#include "model/kernels/Avx512Ops.h"
#include "model/kernels/DirectionsProductLoops.h"
#include "model/kernels/EngineLoopsImpl.h"

template <>
struct KernelOps<VectorKernel::avx512> {
  using type = Avx512Ops;
};

template struct EngineLoops<VectorKernel::avx512>;

namespace directionsproduct {

void tallProductAvx512(const double* z, Index m, Index ldz, const double* q, Index depth, Index nbColumns,
                       double* out, Index ldo) {
  productRows<Avx512Ops>(z, m, ldz, q, depth, nbColumns, out, ldo);
}

}  // namespace directionsproduct

#pragma GCC pop_options

#endif
