#ifndef CORVALANE_INPUTCONTRACT_H
#define CORVALANE_INPUTCONTRACT_H

// What the compiled code requires of its inputs, and which layer checks what.
//
// - R (R/checks.R and the user functions) checks every argument a user gives,
//   with a message in the user's terms: the argument's name, the range it must
//   lie in, what to do instead. A call through the user functions never meets
//   the checks below.
// - The entry points (src/entry) check the core's contract on what they read,
//   before any work, because .Call can be reached without R's checks: inputs
//   that would make the core read out of bounds or compute nothing but NaN.
//   The conversions check what is particular to R values (types, NA, dims).
//   The parts both entry points share, or share with the core, are stated here
//   once, and the entry points call them.
// - The core (src/model, src/estimation) checks only what a step cannot
//   handle and no caller can know in advance (a cluster whose PCA has fewer
//   components than fixedDimension asks for), and the arguments of its own
//   public steps that the native callers give directly, with the rules the
//   entry points apply (mStepFixedDimension calls
//   requireOneDimensionPerCluster, the strategy requireStartCount and
//   requirePositiveCount).
//
// Every failure is a std::invalid_argument whose message names the input.

#include <Eigen/Dense>
#include <string>

// The curves of a fit or of a PCA: at least one basis function, a p x p Gram
// matrix, and finite numbers in both.
void requireCurveMatrices(const Eigen::Ref<const Eigen::MatrixXd>& coefs, const Eigen::MatrixXd& basisProd);

// The same but for the finiteness of coefs, for a caller that checks it in
// its own pass over them (scoring new curves: the core refuses them there).
void requireCurveShapes(const Eigen::Ref<const Eigen::MatrixXd>& coefs, const Eigen::MatrixXd& basisProd);

// A count that must be at least 1 (K, threads, the iteration limits).
void requirePositiveCount(long value, const std::string& name);

// nbInit random starts: at least 1, or 0 when another start follows them.
void requireStartCount(int nbInit, bool hasExtraStart);

// fixedDimension gives one dimension per cluster.
void requireOneDimensionPerCluster(Eigen::Index nbDimensions, int K);

// The scree-test threshold lies in [0, 1] (the caller refuses NaN first).
void requireThreshold(double thd);

#endif
