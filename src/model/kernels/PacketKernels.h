#ifndef CORVALANE_PACKETKERNELS_H
#define CORVALANE_PACKETKERNELS_H

// The projection E-step's product of a block of coordinates by every
// cluster's directions, z Q, as Eigen's own product of the mapped block: a
// hand-written kernel for it gained nothing measurable over a whole
// iteration. Only the names the E-step calls remain; the E-step can call
// Eigen directly and this header then goes.

#include <Eigen/Core>

// The right operand Q, r x q.
class TallProductRight {
public:
  explicit TallProductRight(const Eigen::MatrixXd& q) : q_(q) {}
  Eigen::Index rows() const { return q_.rows(); }
  Eigen::Index cols() const { return q_.cols(); }
  const Eigen::MatrixXd& matrix() const { return q_; }

private:
  Eigen::MatrixXd q_;
};

// out (m x q.cols(), leading dimension ldo) = z q for z m x q.rows()
// (leading dimension ldz).
inline void tallProduct(const double* z, Eigen::Index m, Eigen::Index ldz, const TallProductRight& q,
                        double* out, Eigen::Index ldo) {
  using Stride = Eigen::OuterStride<>;
  const Eigen::Map<const Eigen::MatrixXd, 0, Stride> block(z, m, q.rows(), Stride(ldz));
  Eigen::Map<Eigen::MatrixXd, 0, Stride> result(out, m, q.cols(), Stride(ldo));
  result.noalias() = block * q.matrix();
}

#endif
