#ifndef CORVALANE_ROW_PROJECTIONS_H
#define CORVALANE_ROW_PROJECTIONS_H

#include <Eigen/Dense>

// x q for a tall x (n x p, read in place) and a few directions q (p x m), by
// the tall-product kernel on blocks of rows, on up to `threads` threads: the
// curves' coordinates along directions, without a copy of the rows.
Eigen::MatrixXd projectRows(const Eigen::Ref<const Eigen::MatrixXd>& x, const Eigen::MatrixXd& q,
                            int threads);

#endif
