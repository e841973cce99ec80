/*
 * Maps curve coefficients to coordinates in which the Gram matrix's inner product becomes the
 * ordinary dot product. whitenCurves factors the Gram matrix, drops its null directions and
 * projects the curves; commonSubspace then looks for a smaller principal subspace shared by all
 * curves. It reads z and rank, so both must be set before it is called.
 */
#include "model/Whitening.h"

#include <Eigen/Eigenvalues>
#include <stdexcept>

namespace {
// Eigenvalues of W below this fraction of the largest are the null space of
// a redundant basis, not directions of the function space.
const double rankTolerance = 1e-12;
}  // namespace

namespace {

// The leading principal subspace of all curves holding `share` of their
// variance, when it leaves variance outside; otherwise none (q = rank).
void commonSubspace(WhitenedData& data, double share) {
  const Eigen::Index n = data.z.rows(), r = data.rank;
  data.subspaceDim = static_cast<int>(r);
  // A share of 1 or more, or NaN, keeps the full rank, as do fewer than two curves or dimensions.
  if (!(share < 1.0) || n < 2 || r < 2) return;
  data.centre = data.z.colwise().mean().transpose();
  const Eigen::MatrixXd centred = data.z.rowwise() - data.centre.transpose();
  Eigen::MatrixXd covariance = Eigen::MatrixXd::Zero(r, r);
  covariance.selfadjointView<Eigen::Lower>().rankUpdate(centred.transpose(), 1.0 / n);
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(covariance);
  if (solver.info() != Eigen::Success)
    throw std::runtime_error("the eigen-decomposition of the curves' covariance did not converge");
  // The solver returns increasing eigenvalues; they are reversed here and the eigenvectors
  // likewise below, so that the two stay matched. Rounding can make a zero eigenvalue slightly
  // negative, hence the clamp.
  const Eigen::VectorXd values = solver.eigenvalues().reverse().cwiseMax(0.0);
  const double total = values.sum();
  if (!(total > 0.0)) return;
  // q stays between 1 and r - 1, so the division by r - q is never by zero. With values 6, 3, 1
  // and a share of 0.8, held goes from 6 to 9, q ends at 2 and outsideVar is 1.
  Eigen::Index q = 1;
  double held = values(0);
  while (q < r - 1 && held < share * total) held += values(q++);
  const double outsideVar = (total - held) / static_cast<double>(r - q);
  if (!(outsideVar > 1e-10 * total / r)) return;  // nothing outside: no subspace
  data.subspaceDim = static_cast<int>(q);
  data.subspace = solver.eigenvectors().rowwise().reverse().leftCols(q);
  data.projected.noalias() = centred * data.subspace;
  // The subspace columns are orthonormal, so the squared length outside is the total minus the
  // projected part, with no need to form the residual.
  data.outside = (centred.rowwise().squaredNorm() - data.projected.rowwise().squaredNorm())
                     .cwiseMax(0.0);
  data.outsideVar = data.outside.sum() / (static_cast<double>(n) * (r - q));
}

}  // namespace

std::shared_ptr<const WhitenedData> whitenCurves(const Eigen::MatrixXd& coefs,
                                                 const Eigen::MatrixXd& basisProd,
                                                 double subspaceVariance) {
  const Eigen::Index p = basisProd.rows();
  auto out = std::make_shared<WhitenedData>();
  const Eigen::MatrixXd symmetric = 0.5 * (basisProd + basisProd.transpose());
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(symmetric);
  if (solver.info() != Eigen::Success)
    throw std::runtime_error("the eigen-decomposition of the Gram matrix did not converge");
  const Eigen::VectorXd& values = solver.eigenvalues();  // increasing
  const double largest = p > 0 ? values(p - 1) : 0.0;
  Eigen::Index rank = 0;
  while (rank < p && values(p - 1 - rank) > rankTolerance * largest) ++rank;
  // Also reached when p is 0 or the largest eigenvalue is not positive.
  if (rank == 0) throw std::runtime_error("the Gram matrix has no positive eigenvalue");
  // Columns in decreasing order of the eigenvalue.
  out->factor.resize(p, rank);
  out->dualFactor.resize(p, rank);
  // factor times its transpose rebuilds the Gram matrix up to the dropped directions, and
  // dualFactor undoes the scaling to take whitened directions back to coefficients. An eigenvalue
  // of 4 scales its eigenvector by 2 in one and by 1/2 in the other.
  for (Eigen::Index j = 0; j < rank; ++j) {
    const double root = std::sqrt(values(p - 1 - j));
    out->factor.col(j) = solver.eigenvectors().col(p - 1 - j) * root;
    out->dualFactor.col(j) = solver.eigenvectors().col(p - 1 - j) / root;
  }
  out->rank = static_cast<int>(rank);
  out->z.noalias() = coefs * out->factor;
  if (out->z.rows() > 0) {
    const Eigen::RowVectorXd centre = out->z.colwise().mean();
    out->meanVariance =
        (out->z.rowwise() - centre).squaredNorm() / (static_cast<double>(out->z.rows()) * rank);
  }
  commonSubspace(*out, subspaceVariance);
  return out;
}
