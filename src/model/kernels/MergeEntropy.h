#ifndef CORVALANE_MERGE_ENTROPY_H
#define CORVALANE_MERGE_ENTROPY_H

#include <Eigen/Dense>

// How much merging two clusters lowers the entropy of the posteriors t (n x K):
// for the pair (a, b), the sum over the curves of
//   (t_a + t_b) log(t_a + t_b) - t_a log t_a - t_b log t_b  (>= 0, 0 log 0 = 0),
// the largest for the pairs that share the most curves. Entry (a, b), a < b, of
// the K x K result; the rest is 0. One pass over the posteriors, on up to
// `threads` threads, summed block by block in a fixed order so that the result
// does not depend on the threads.
Eigen::MatrixXd mergeEntropyDrops(const Eigen::Ref<const Eigen::MatrixXd>& tik, int threads);

#endif
