/*
 * Decomposes the symmetric part of a square matrix, then counts from the largest eigenvalue down
 * how many exceed the rank tolerance.
 */
#include "model/pca/GramMatrix.h"

#include <Eigen/Eigenvalues>
#include <stdexcept>

GramEigen decomposeGram(const Eigen::MatrixXd& basisProd) {
  const Eigen::Index p = basisProd.rows();
  // The solver reads one triangle only; averaging lets both count, so mirrored entries 2 and 4
  // become 3.
  const Eigen::MatrixXd symmetric = 0.5 * (basisProd + basisProd.transpose());
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(symmetric);
  if (solver.info() != Eigen::Success)
    throw std::runtime_error(
        "the eigen-decomposition of the Gram matrix did not converge (coefficients or Gram "
        "matrix of extreme size?)");
  GramEigen out;
  out.values = solver.eigenvalues();
  out.vectors = solver.eigenvectors();
  const double largest = p > 0 ? out.values(p - 1) : 0.0;
  while (out.rank < p && aboveRankTolerance(out.values(p - 1 - out.rank), largest)) ++out.rank;
  return out;
}
