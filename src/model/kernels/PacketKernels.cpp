/*
 * Routes two block products, the lower cross product and the product with a prepared right factor,
 * either to loops of four lanes or to loops over Eigen's packets. The wide loops are taken only
 * when the caller asks for them and the processor check, run once and remembered, finds AVX2 and
 * FMA. A TallProductRight settles that choice when it is built, because the layout of its expanded
 * copy of q depends on the lane count, and tallProduct follows it.
 */
#include "model/kernels/PacketKernels.h"

#include "model/kernels/TileKernels.h"

using Eigen::Index;

namespace {

// Eigen's packets of the flags the package is compiled with.
struct PortableOps {
  using Vec = Eigen::internal::packet_traits<double>::type;
  static constexpr Index width = Eigen::internal::unpacket_traits<Vec>::size;
  static Vec zero() { return Eigen::internal::pset1<Vec>(0.0); }
  static Vec load(const double* p) { return Eigen::internal::ploadu<Vec>(p); }
  static void store(double* p, const Vec& v) { Eigen::internal::pstoreu(p, v); }
  static Vec madd(const Vec& a, const Vec& b, const Vec& c) { return Eigen::internal::pmadd(a, b, c); }
  static double sum(const Vec& v) { return Eigen::internal::predux(v); }
};

Index laneCount(KernelSet set) {
  return set == KernelSet::wide ? 4 : PortableOps::width;
}

// The set asked for where this processor runs it, else the portable one.
KernelSet runnable(KernelSet set) {
  return fastestKernelSet() == KernelSet::wide ? set : KernelSet::portable;
}

}  // namespace

KernelSet fastestKernelSet() {
#if CORVALANE_WIDE_KERNELS
  // The static makes the processor query run on the first call only; later calls read the stored
  // answer.
  static const KernelSet fastest = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? KernelSet::wide
                                                                            : KernelSet::portable;
  }();
  return fastest;
#else
  return KernelSet::portable;
#endif
}

void addLowerCrossProduct(const double* y, Index m, Index r, Index ldy, double* c, Index ldc,
                          KernelSet set) {
#if CORVALANE_WIDE_KERNELS
  if (runnable(set) == KernelSet::wide)
    return tilekernels::addLowerCrossProductWide(y, m, r, ldy, c, ldc);
#endif
  tilekernels::addLowerCrossProduct<PortableOps>(y, m, r, ldy, c, ldc);
}

TallProductRight::TallProductRight(const Eigen::MatrixXd& q, KernelSet set)
    : rows_(q.rows()), cols_(q.cols()), set_(runnable(set)) {
  const Index lanes = laneCount(set_);
  wide_.resize(static_cast<size_t>(q.size() * lanes));
  // Each entry is repeated once per lane, so a kernel can load it as a full vector instead of
  // broadcasting it. With 3 rows and 4 lanes, q(2, 1) fills positions 20 to 23.
  for (Index s = 0; s < cols_; ++s)
    for (Index j = 0; j < rows_; ++j)
      for (Index e = 0; e < lanes; ++e) wide_[(s * rows_ + j) * lanes + e] = q(j, s);
}

void tallProduct(const double* z, Index m, Index ldz, const TallProductRight& q, double* out,
                 Index ldo) {
#if CORVALANE_WIDE_KERNELS
  // No set is passed here: a kernel of another width would step wrongly through the repeated
  // entries.
  if (q.kernelSet() == KernelSet::wide)
    return tilekernels::tallProductWide(z, m, ldz, q.wide(), q.rows(), q.cols(), out, ldo);
#endif
  tilekernels::tallProduct<PortableOps>(z, m, ldz, q.wide(), q.rows(), q.cols(), out, ldo);
}
