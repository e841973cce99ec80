#ifndef CORVALANE_RANKTOLERANCE_H
#define CORVALANE_RANKTOLERANCE_H

// Eigenvalues at or below this fraction of the largest are the rounding
// errors of a singular matrix, not variance: the null space of a redundant
// basis's Gram matrix, the rank deficiency of a cluster of fewer curves than
// dimensions. The engine's one rank rule; R's Gram rank (R/gram.R) uses the
// same fraction.
constexpr double rankTolerance = 1e-12;

// Whether an eigenvalue counts towards the rank of a matrix whose largest is `largest`.
inline bool aboveRankTolerance(double value, double largest) { return value > rankTolerance * largest; }

#endif
