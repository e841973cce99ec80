#ifndef CORVALANE_VECTORKERNEL_H
#define CORVALANE_VECTORKERNEL_H

// The instruction sets the engine's wide loops (the weighted moments, the
// log-densities and their normalisation) are compiled for, each in its own
// translation unit, and the widest this processor runs, found once at run
// time. The package itself is compiled for the portable flags only, so it
// runs on any x86-64 (or other) processor. Results differ between kernels in
// rounding only, and a process uses one kernel throughout, so that they
// never depend on the thread count.
enum class VectorKernel { portable, avx2, avx512 };

// Whether this build has the wide kernels: they need GCC's target pragma and
// x86-64. Not on Windows, where GCC does not align the stack for the vectors
// it spills.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(_WIN32)
#define CORVALANE_WIDE_KERNELS 1
#else
#define CORVALANE_WIDE_KERNELS 0
#endif

// AVX-512 (F and DQ) where the processor has it, else AVX2 with FMA, else
// the portable loops.
VectorKernel fastestVectorKernel();

// kernel itself where this processor runs it, else the widest one it runs
// below it: callers may ask for any kernel (tests force each in turn).
VectorKernel runnableKernel(VectorKernel kernel);

#endif
