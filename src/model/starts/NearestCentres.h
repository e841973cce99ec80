#ifndef CORVALANE_NEARESTCENTRES_H
#define CORVALANE_NEARESTCENTRES_H

// Every curve's nearest centre, for several partitions at once: the labels
// of starts found on a sample of the curves, given to all of them. Each
// partition's centres arrive as products: in the coordinates y = x M of the
// partition (M a map of the coefficients x), |y - c|^2 = |y|^2 - 2 y.c +
// |c|^2, so the nearest centre maximises x (2 M c) - |c|^2, one column of
// `products` and one entry of `offsets` per centre.

#include <Eigen/Dense>
#include <vector>

// coefs n x p; products p x m and offsets m: the centres of the partitions
// side by side, sizes[s] of them for partition s (their sum is m). The
// result is n x sizes.size(), labels 1..sizes[s] (the first of equals),
// computed in blocks of rows on up to `threads` threads.
Eigen::MatrixXi nearestCentres(const Eigen::Ref<const Eigen::MatrixXd>& coefs,
                               const Eigen::MatrixXd& products, const Eigen::VectorXd& offsets,
                               const std::vector<int>& sizes, int threads);

#endif
