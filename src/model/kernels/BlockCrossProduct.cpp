#include "model/kernels/BlockCrossProduct.h"

#include "model/kernels/BlockCrossProductLoops.h"

using Eigen::Index;

// The portable kernel runs on Eigen's packets, which are not Eigen's public
// API: they stay in this file, and an Eigen without the ones used here
// (other than 3.x) gets Eigen's own product instead.
#if EIGEN_WORLD_VERSION == 3 && EIGEN_MAJOR_VERSION >= 3
#define CORVALANE_PACKET_CROSS_PRODUCT 1
#else
#define CORVALANE_PACKET_CROSS_PRODUCT 0
#endif

namespace {

#if CORVALANE_PACKET_CROSS_PRODUCT
// Eigen's packets of the flags the package is compiled with.
struct PortableOps {
  using Vec = Eigen::internal::packet_traits<double>::type;
  static constexpr Index width = Eigen::internal::unpacket_traits<Vec>::size;
  static Vec zero() { return Eigen::internal::pset1<Vec>(0.0); }
  static Vec load(const double* p) { return Eigen::internal::ploadu<Vec>(p); }
  static Vec madd(const Vec& a, const Vec& b, const Vec& c) { return Eigen::internal::pmadd(a, b, c); }
  static double sum(const Vec& v) { return Eigen::internal::predux(v); }
};
#endif

void addEigenCrossProduct(const double* y, Index m, Index r, Index ldy, double* c, Index ldc) {
  using Stride = Eigen::OuterStride<>;
  const Eigen::Map<const Eigen::MatrixXd, 0, Stride> block(y, m, r, Stride(ldy));
  Eigen::Map<Eigen::MatrixXd, 0, Stride> result(c, r, r, Stride(ldc));
  if (m > 0 && r > 0) result.selfadjointView<Eigen::Lower>().rankUpdate(block.transpose());
}

}  // namespace

CrossProductKernel fastestCrossProductKernel() {
#if CORVALANE_AVX2_KERNELS
  static const CrossProductKernel fastest = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? CrossProductKernel::avx2
                                                                            : CrossProductKernel::portable;
  }();
  return fastest;
#else
  return CrossProductKernel::portable;
#endif
}

void addLowerCrossProduct(const double* y, Index m, Index r, Index ldy, double* c, Index ldc,
                          CrossProductKernel kernel) {
#if CORVALANE_AVX2_KERNELS
  if (kernel == CrossProductKernel::avx2 && fastestCrossProductKernel() == CrossProductKernel::avx2)
    return crossproductloops::addLowerCrossProductAvx2(y, m, r, ldy, c, ldc);
#endif
#if CORVALANE_PACKET_CROSS_PRODUCT
  if (kernel != CrossProductKernel::eigen)
    return crossproductloops::addLowerCrossProduct<PortableOps>(y, m, r, ldy, c, ldc);
#endif
  addEigenCrossProduct(y, m, r, ldy, c, ldc);
}
