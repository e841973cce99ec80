/*
 * Checks raw observations and condenses each curve into fixed-size products in whitened
 * coordinates, so later steps need neither the design nor the single values. The Cholesky factor L
 * of the Gram matrix defines those coordinates: makeSparseCurves applies it to the designs, and
 * whiten and unwhiten carry coefficients across and back with the same L.
 */
#include "model/sparse/SparseCurves.h"

#include <stdexcept>
#include <string>

namespace sparse {

Eigen::MatrixXd SparseCurves::whiten(const Eigen::MatrixXd& coefs) const {
  return whitening.transpose() * coefs;
}

Eigen::MatrixXd SparseCurves::unwhiten(const Eigen::MatrixXd& whitened) const {
  // a cluster of dimension 0 has no directions: no columns to solve for
  if (whitened.cols() == 0) return Eigen::MatrixXd(whitening.rows(), 0);
  // Solves L'c = z by back substitution, with no inverse formed; L' is upper triangular.
  return whitening.transpose().triangularView<Eigen::Upper>().solve(whitened);
}

SparseCurves makeSparseCurves(const Eigen::Ref<const Eigen::MatrixXd>& design,
                              const Eigen::Ref<const Eigen::VectorXd>& values,
                              const Eigen::Ref<const Eigen::VectorXi>& counts,
                              const Eigen::Ref<const Eigen::MatrixXd>& basisProd) {
  const long p = design.cols();
  if (p < 1 || basisProd.rows() != p || basisProd.cols() != p)
    throw std::invalid_argument("the design must have one column per basis function, as basisProd");
  if (design.rows() != values.size())
    throw std::invalid_argument("the design must have one row per observed value");
  if (counts.size() < 1) throw std::invalid_argument("there must be at least one curve");
  long total = 0;
  for (long i = 0; i < counts.size(); ++i) {
    // Tested curve by curve, since the total alone would let counts of 3 and -1 pass for 2 values.
    if (counts(i) < 1)
      throw std::invalid_argument("curve " + std::to_string(i + 1) + " has no observed point");
    total += counts(i);
  }
  // The loop below cuts the rows by these counts, so this equality keeps its last slice within
  // design and values.
  if (total != values.size())
    throw std::invalid_argument("the points per curve must add up to the number of values");
  if (!design.allFinite() || !values.allFinite() || !basisProd.allFinite())
    throw std::invalid_argument("the design, the values and basisProd must be finite");

  SparseCurves out;
  out.p = static_cast<int>(p);
  // LLT reads one triangle only; averaging lets both count when basisProd is symmetric only up to
  // rounding.
  const Eigen::MatrixXd symmetric = 0.5 * (basisProd + basisProd.transpose());
  Eigen::LLT<Eigen::MatrixXd> llt(symmetric);
  if (llt.info() != Eigen::Success)
    throw std::invalid_argument("basisProd must be positive definite for curves observed at few points");
  // Assigning matrixL() to a dense matrix writes zeros above the diagonal, which the full product
  // in whiten relies on.
  out.whitening = llt.matrixL();

  const long n = counts.size();
  out.designGram.resize(n);
  out.designValues.resize(p, n);
  out.squaredValues.resize(n);
  out.counts = counts;
  out.nbPoints = static_cast<double>(total);
  // First row of the current curve: counts 2 and 3 give rows 0 to 1, then 2 to 4.
  long row = 0;
  Eigen::MatrixXd whitened;
  for (long i = 0; i < n; ++i) {
    const long m = counts(i);
    // A_i = S_i L^{-T}: solve L A_i' = S_i' for A_i'
    whitened = out.whitening.triangularView<Eigen::Lower>().solve(
        design.middleRows(row, m).transpose());
    const auto y = values.segment(row, m);
    // whitened is A_i', p x m, so this product is p x p whatever the number of points.
    out.designGram[i] = whitened * whitened.transpose();
    out.designValues.col(i) = whitened * y;
    out.squaredValues(i) = y.squaredNorm();
    row += m;
  }
  return out;
}

}  // namespace sparse
