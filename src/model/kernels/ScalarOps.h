#ifndef CORVALANE_SCALAROPS_H
#define CORVALANE_SCALAROPS_H

// One double as the vector type, for the rows left over after the vectors
// of a wide kernel: the same loops, so the last rows of a block get the
// same formulas. Included after the wide translation unit's target pragma,
// so that std::fma is one instruction.

#include <Eigen/Core>
#include <cmath>

namespace {

struct ScalarOps {
  using Vec = double;
  using Mask = bool;
  static constexpr Eigen::Index width = 1;
  static constexpr bool manyRegisters = false;
  static Vec zero() { return 0.0; }
  static Vec set1(double x) { return x; }
  static Vec load(const double* p) { return *p; }
  static void store(double* p, Vec v) { *p = v; }
  static Vec add(Vec a, Vec b) { return a + b; }
  static Vec sub(Vec a, Vec b) { return a - b; }
  static Vec mul(Vec a, Vec b) { return a * b; }
  static Vec div(Vec a, Vec b) { return a / b; }
  static Vec sqrt(Vec a) { return std::sqrt(a); }
  static Vec max(Vec a, Vec b) { return a > b ? a : b; }  // b where either is NaN, as the vectors'
  static Vec madd(Vec a, Vec b, Vec c) { return std::fma(a, b, c); }
  static Vec nmadd(Vec a, Vec b, Vec c) { return std::fma(-a, b, c); }
  static Vec round(Vec a) { return std::nearbyint(a); }
  static Mask less(Vec a, Vec b) { return a < b; }
  static Mask greater(Vec a, Vec b) { return a > b; }
  static Mask notEqual(Vec a, Vec b) { return !(a == b); }
  static Mask inside(Vec x, Vec a, Vec b) { return a <= x && x <= b; }
  static Vec select(Mask m, Vec ifTrue, Vec ifFalse) { return m ? ifTrue : ifFalse; }
  static int bits(Mask m) { return m ? 1 : 0; }
  static double sum(Vec v) { return v; }
  // k is whole, or infinite or NaN in a lane the caller discards. Beyond
  // +-2100 every finite p saturates to 0 or infinity anyway, and the cast of
  // a value outside the int range would be undefined.
  static Vec scale2(Vec p, Vec k) {
    const double bounded = k > 2100.0 ? 2100.0 : (k < -2100.0 ? -2100.0 : k);
    return std::ldexp(p, std::isnan(bounded) ? 0 : static_cast<int>(bounded));
  }
  static void split(Vec x, Vec& m, Vec& e) {
    int exponent = 0;
    m = 2.0 * std::frexp(x, &exponent);
    e = static_cast<double>(exponent - 1);
  }
};

}  // namespace

#endif
