#ifndef CORVALANE_PORTABLEOPS_H
#define CORVALANE_PORTABLEOPS_H

// Eigen's packets of the flags the package is compiled with, for the loops
// written over a vector type. The packets are not Eigen's public API: with
// an Eigen without the ones used here (other than 3.3 or later),
// CORVALANE_PACKET_OPS is 0 and the vectors are single doubles.

#include <Eigen/Core>

#if EIGEN_WORLD_VERSION == 3 && EIGEN_MAJOR_VERSION >= 3
#define CORVALANE_PACKET_OPS 1
#else
#define CORVALANE_PACKET_OPS 0
#endif

#if CORVALANE_PACKET_OPS
namespace {

struct PortableOps {
  using Vec = Eigen::internal::packet_traits<double>::type;
  static constexpr Eigen::Index width = Eigen::internal::unpacket_traits<Vec>::size;
  static constexpr bool manyRegisters = false;
  static Vec zero() { return Eigen::internal::pset1<Vec>(0.0); }
  static Vec set1(double x) { return Eigen::internal::pset1<Vec>(x); }
  static Vec load(const double* p) { return Eigen::internal::ploadu<Vec>(p); }
  static void store(double* p, const Vec& v) { Eigen::internal::pstoreu(p, v); }
  static Vec add(const Vec& a, const Vec& b) { return Eigen::internal::padd(a, b); }
  static Vec sub(const Vec& a, const Vec& b) { return Eigen::internal::psub(a, b); }
  static Vec mul(const Vec& a, const Vec& b) { return Eigen::internal::pmul(a, b); }
  static Vec madd(const Vec& a, const Vec& b, const Vec& c) { return Eigen::internal::pmadd(a, b, c); }
  static Vec sqrt(const Vec& a) { return Eigen::internal::psqrt(a); }
  static double sum(const Vec& v) { return Eigen::internal::predux(v); }
};

}  // namespace
#else
#include <cmath>

namespace {

// One double at a time where Eigen's packets are not there.
struct PortableOps {
  using Vec = double;
  static constexpr Eigen::Index width = 1;
  static constexpr bool manyRegisters = false;
  static Vec zero() { return 0.0; }
  static Vec set1(double x) { return x; }
  static Vec load(const double* p) { return *p; }
  static void store(double* p, Vec v) { *p = v; }
  static Vec add(Vec a, Vec b) { return a + b; }
  static Vec sub(Vec a, Vec b) { return a - b; }
  static Vec mul(Vec a, Vec b) { return a * b; }
  static Vec madd(Vec a, Vec b, Vec c) { return a * b + c; }
  static Vec sqrt(Vec a) { return std::sqrt(a); }
  static double sum(Vec v) { return v; }
};

}  // namespace
#endif

#endif
