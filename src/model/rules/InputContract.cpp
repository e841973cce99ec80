/*
 * Turns inputs that the numerical code could not handle into std::invalid_argument, with the
 * offending size or value in most messages. The two curve checks share their shape and Gram matrix
 * tests and differ only in whether they scan coefs. Shapes are tested before finiteness, so the
 * cheap checks come ahead of a pass over the data.
 */
#include "model/rules/InputContract.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

void requireShapes(long p, const Eigen::MatrixXd& basisProd) {
  // An empty basis leaves the eigen-solvers nothing to work on (they read
  // past an empty matrix), and non-finite data gives them undefined output.
  if (p == 0) throw std::invalid_argument("coefs has no basis functions (columns)");
  // Comes after the test of p, because a 0 x 0 basisProd would match a coefs without columns and
  // pass here.
  if (basisProd.rows() != p || basisProd.cols() != p)
    throw std::invalid_argument("basisProd must be " + std::to_string(p) + " x " + std::to_string(p) +
                                " (one row and column per column of coefs), not " +
                                std::to_string(basisProd.rows()) + " x " +
                                std::to_string(basisProd.cols()));
}

void requireFiniteGram(const Eigen::MatrixXd& basisProd) {
  if (!basisProd.allFinite()) throw std::invalid_argument("basisProd has missing or infinite values");
}

}  // namespace

void requireCurveMatrices(const Eigen::Ref<const Eigen::MatrixXd>& coefs, const Eigen::MatrixXd& basisProd) {
  requireShapes(coefs.cols(), basisProd);
  if (!coefs.allFinite()) throw std::invalid_argument("coefs has missing or infinite values");
  requireFiniteGram(basisProd);
}

// A caller that uses this one has to refuse non-finite coefs itself.
void requireCurveShapes(const Eigen::Ref<const Eigen::MatrixXd>& coefs, const Eigen::MatrixXd& basisProd) {
  requireShapes(coefs.cols(), basisProd);
  requireFiniteGram(basisProd);
}

void requirePositiveCount(long value, const std::string& name) {
  if (value < 1)
    throw std::invalid_argument(name + " must be at least 1, not " + std::to_string(value));
}

void requireStartCount(int nbInit, bool hasExtraStart) {
  // Zero passes only when an extra start exists. A negative nbInit is refused either way: -1 with
  // an extra start still reaches the count check.
  if (!hasExtraStart || nbInit != 0) requirePositiveCount(nbInit, "nbInit");
}

void requireOneDimensionPerCluster(Eigen::Index nbDimensions, int K) {
  if (nbDimensions != K)
    throw std::invalid_argument("fixedDimension has " + std::to_string(nbDimensions) +
                                " entries; it needs one per cluster (K = " + std::to_string(K) +
                                ")");
}

void requireThreshold(double thd) {
  // A fraction of the largest eigenvalue gap, which the scree test compares
  // the later gaps with.
  if (!(thd >= 0.0 && thd <= 1.0)) {
    char text[32];
    // Fifteen significant digits keep a near miss readable: 1.0000001 prints as such, where the
    // six decimals of std::to_string would show 1.000000, a value inside the range.
    std::snprintf(text, sizeof text, "%.15g", thd);
    throw std::invalid_argument(std::string("thd must lie in [0, 1], not ") + text);
  }
}
