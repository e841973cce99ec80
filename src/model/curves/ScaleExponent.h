#ifndef CORVALANE_SCALEEXPONENT_H
#define CORVALANE_SCALEEXPONENT_H

#include <Eigen/Dense>

#include "model/reduce/Reducer.h"

// The largest absolute entry of x (0 when empty; NaN entries are passed
// over). Four running maxima per column rather than Eigen's reduction, which
// GCC compiles to one chain through memory, five times slower.
double largestMagnitude(const Eigen::Ref<const Eigen::MatrixXd>& x);

// The exponent e for which x * 2^-e has its largest absolute entry in [1, 2),
// when that entry lies outside [2^-minSafeLog2, 2^maxSafeLog2]; 0 for data in
// that range (and for all-zero data). Squares and Gram products of entries in
// the range neither overflow nor underflow, and a power of two rescales
// exactly. x is this process's share of the data: the largest entry is that
// of every process's (model/reduce/Reducer.h).
int powerOfTwoExponent(const Eigen::Ref<const Eigen::MatrixXd>& x, Reducer& reducer = *singleProcess());

// x * 2^e, entry by entry.
Eigen::MatrixXd timesPowerOfTwo(const Eigen::MatrixXd& x, int e);
Eigen::VectorXd timesPowerOfTwo(const Eigen::VectorXd& x, int e);

// counts(e - smallestExponent) += the number of rows of x whose largest
// absolute entry has the binary exponent e (std::ilogb), for e from the
// smallest subnormal's to the largest double's (nbExponents entries). Rows
// of zeros, and rows with a non-finite largest entry, are not counted.
constexpr int smallestExponent = -1074;
constexpr int largestExponent = 1023;
constexpr int nbExponents = largestExponent - smallestExponent + 1;
void addRowExponentCounts(const Eigen::Ref<const Eigen::MatrixXd>& x, Eigen::Ref<Eigen::VectorXi> counts);

constexpr int maxSafeLog2 = 256;
constexpr int minSafeLog2 = 256;

#endif
