#ifndef CORVALANE_KERNEL_SUPPORT_H
#define CORVALANE_KERNEL_SUPPORT_H

// The tests of the vector kernels run once per kernel, as parameterised
// tests named by it (".../avx512"). A kernel this processor does not run is
// skipped with that reason, so that the test output lists it as skipped:
// asked for it, the engine silently runs the widest kernel below it
// (runnableKernel()), and a test of "every kernel" would test that one twice.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "model/kernels/VectorKernel.h"

namespace testsupport {

inline const char* kernelName(VectorKernel kernel) {
  switch (kernel) {
    case VectorKernel::avx512:
      return "avx512";
    case VectorKernel::avx2:
      return "avx2";
    default:
      return "portable";
  }
}

inline const char* kernelNeeds(VectorKernel kernel) {
  switch (kernel) {
    case VectorKernel::avx512:
      return "AVX-512 F and DQ";
    case VectorKernel::avx2:
      return "AVX2 and FMA";
    default:
      return "nothing";
  }
}

// Why this processor (and build) cannot run the kernel, or "" when it can.
inline std::string kernelMissing(VectorKernel kernel) {
  if (runnableKernel(kernel) == kernel) return "";
  return std::string("the ") + kernelName(kernel) + " kernel is not run: " +
         (CORVALANE_WIDE_KERNELS ? "this processor lacks " + std::string(kernelNeeds(kernel))
                                 : std::string("this build has no wide kernels"));
}

inline auto everyKernel() {
  return ::testing::Values(VectorKernel::portable, VectorKernel::avx2, VectorKernel::avx512);
}

inline std::string kernelTestName(const ::testing::TestParamInfo<VectorKernel>& info) {
  return kernelName(info.param);
}

// The fixture of a kernel's tests: kernel() is the one under test.
class EachKernel : public ::testing::TestWithParam<VectorKernel> {
 protected:
  void SetUp() override {
    const std::string missing = kernelMissing(GetParam());
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
  VectorKernel kernel() const { return GetParam(); }
};

}  // namespace testsupport

// gtest's name of a parameter in the test output (found by argument lookup).
inline void PrintTo(VectorKernel kernel, std::ostream* out) { *out << testsupport::kernelName(kernel); }

#endif
