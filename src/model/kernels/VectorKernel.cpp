/*
 * Caches one processor probe in a function-local static and caps any requested kernel at its
 * answer.
 */
#include "model/kernels/VectorKernel.h"

VectorKernel fastestVectorKernel() {
#if CORVALANE_WIDE_KERNELS
  static const VectorKernel fastest = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) return VectorKernel::avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return VectorKernel::avx2;
    return VectorKernel::portable;
  }();
  return fastest;
#else
  return VectorKernel::portable;
#endif
}

VectorKernel runnableKernel(VectorKernel kernel) {
  const VectorKernel fastest = fastestVectorKernel();
  // Relies on the enumerators running from narrowest to widest: avx512 (2) requested where avx2
  // (1) is fastest gives avx2.
  return static_cast<int>(kernel) <= static_cast<int>(fastest) ? kernel : fastest;
}
