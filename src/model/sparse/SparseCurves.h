#ifndef CORVALANE_SPARSE_CURVES_H
#define CORVALANE_SPARSE_CURVES_H

// Curves observed at a few points each, in the coordinates where the basis'
// Gram matrix is the identity. With W = L L' (Cholesky) and z = L' c, curve
// i's values are y_i = A_i z_i + e_i with A_i = S_i L^{-T}, S_i its B-spline
// design. The model only ever needs A_i'A_i, A_i'y_i, y_i'y_i and m_i: the
// marginal density, the conditional moments and the noise update all work
// in the p-dimensional coefficient space, so a curve costs O(p^3) per
// cluster however many points it has.

#include <Eigen/Dense>
#include <vector>

namespace sparse {

struct SparseCurves {
  int p = 0;
  Eigen::MatrixXd whitening;                // L, lower triangular, W = L L'
  std::vector<Eigen::MatrixXd> designGram;  // A_i'A_i, p x p
  Eigen::MatrixXd designValues;             // p x n, column i: A_i'y_i
  Eigen::VectorXd squaredValues;            // y_i'y_i
  Eigen::VectorXi counts;                   // m_i
  double nbPoints = 0.0;                    // sum of m_i

  long nbCurves() const { return static_cast<long>(counts.size()); }
  // Whitened coordinates z = L'c of coefficients c (columns), and back.
  Eigen::MatrixXd whiten(const Eigen::MatrixXd& coefs) const;
  Eigen::MatrixXd unwhiten(const Eigen::MatrixXd& whitened) const;
};

// design: the B-spline values at every observed point (one row per point,
// the points of curve 1 first, then curve 2, ...), values: the observed
// values in the same order, counts: points per curve (each at least 1),
// basisProd: the positive definite Gram matrix. Throws std::invalid_argument
// when the shapes disagree, a value is not finite or W is not positive
// definite.
SparseCurves makeSparseCurves(const Eigen::Ref<const Eigen::MatrixXd>& design,
                              const Eigen::Ref<const Eigen::VectorXd>& values,
                              const Eigen::Ref<const Eigen::VectorXi>& counts,
                              const Eigen::Ref<const Eigen::MatrixXd>& basisProd);

}  // namespace sparse

#endif
