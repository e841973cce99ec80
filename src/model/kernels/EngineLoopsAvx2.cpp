// The engine's loops (EngineLoops.h) on 4 lanes of AVX2 and FMA. Only this
// file and DirectionsProductAvx2.cpp are compiled for AVX2 (by pragma, so
// the package needs no flags); their functions run only where
// fastestVectorKernel() found AVX2 and FMA.

// Before the pragma: Eigen itself stays portable.
#include "model/kernels/BlockCrossProduct.h"
#include "model/kernels/PosteriorKernels.h"

#if CORVALANE_WIDE_KERNELS

#pragma GCC push_options
#pragma GCC target("avx2,fma")
// After the pragma, so that their templates compile for AVX2 too.
#include "model/kernels/Avx2Ops.h"
#include "model/kernels/EngineLoopsImpl.h"

template <>
struct KernelOps<VectorKernel::avx2> {
  using type = Avx2Ops;
};

template struct EngineLoops<VectorKernel::avx2>;

#pragma GCC pop_options

#endif
