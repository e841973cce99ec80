/*
 * Pins curves of known label to their cluster, both in an E-step's block of rows and in a start's
 * whole posterior matrix. Labels count from 1 and columns from 0, so label 3 sets column 2. A
 * start is renumbered first, by weights summed through the reducer, and its known rows are set
 * last: set earlier, they would make the weights measure the labels instead of the start.
 */
#include "model/mixture/KnownLabels.h"

#include <vector>

void imposeKnownRows(const KnownLabels& known, Eigen::Index first,
                     const Eigen::Ref<const Eigen::MatrixXd>& logJoint,
                     Eigen::Ref<Eigen::MatrixXd> posterior, Eigen::Ref<Eigen::VectorXd> normaliser) {
  const Eigen::Index m = logJoint.rows();
  for (Eigen::Index i = 0; i < m; ++i) {
    const int label = known.labels(first + i);
    if (label <= 0) continue;
    posterior.row(i).setZero();
    posterior(i, label - 1) = 1.0;
    normaliser(i) = logJoint(i, label - 1);
  }
}

void imposeKnownPosteriors(const KnownLabels& known, Eigen::MatrixXd& tik) {
  const Eigen::Index n = tik.rows();
  for (Eigen::Index i = 0; i < n && i < known.labels.size(); ++i) {
    const int label = known.labels(i);
    if (label <= 0 || label > tik.cols()) continue;
    tik.row(i).setZero();
    tik(i, label - 1) = 1.0;
  }
}

void alignStartWithKnown(const KnownLabels& known, Eigen::MatrixXd& tik, Reducer& reducer) {
  const Eigen::Index n = tik.rows(), K = tik.cols();
  if (K < 2 || known.labels.size() != n) {
    imposeKnownPosteriors(known, tik);
    return;
  }
  // weight(j, l): the start's weight in its cluster j of the curves known in l.
  Eigen::MatrixXd weight = Eigen::MatrixXd::Zero(K, K);
  for (Eigen::Index i = 0; i < n; ++i) {
    const int label = known.labels(i);
    if (label > 0 && label <= K) weight.col(label - 1) += tik.row(i).transpose();
  }
  reducer.sum(weight.data(), K * K);
  std::vector<Eigen::Index> target(K, -1);  // target[j]: the cluster start cluster j becomes
  std::vector<bool> taken(K, false);
  for (;;) {
    // The strict comparison with 0 leaves out pairs without weight and gives ties to the lowest l,
    // then the lowest j. With weight rows (1, 4) and (3, 2), the 4 sends start cluster 0 to 1,
    // then the 3 sends 1 to 0.
    double best = 0.0;
    Eigen::Index bestJ = -1, bestL = -1;
    for (Eigen::Index l = 0; l < K; ++l) {
      if (taken[l]) continue;
      for (Eigen::Index j = 0; j < K; ++j)
        if (target[j] < 0 && weight(j, l) > best) {
          best = weight(j, l);
          bestJ = j;
          bestL = l;
        }
    }
    if (bestJ < 0) break;  // nothing left that any known curve favours
    target[bestJ] = bestL;
    taken[bestL] = true;
  }
  // Each round above fills one target and takes one label, so a free label remains for every
  // unmatched j and the scan stays below K.
  Eigen::Index next = 0;
  for (Eigen::Index j = 0; j < K; ++j) {
    if (target[j] >= 0) continue;
    while (taken[next]) ++next;
    target[j] = next;
    taken[next] = true;
  }
  bool identity = true;
  for (Eigen::Index j = 0; j < K; ++j) identity = identity && target[j] == j;
  if (!identity) {
    // A second matrix is needed because a swap done in place would overwrite a column before it is
    // read.
    Eigen::MatrixXd renumbered(n, K);
    for (Eigen::Index j = 0; j < K; ++j) renumbered.col(target[j]) = tik.col(j);
    tik = std::move(renumbered);
  }
  imposeKnownPosteriors(known, tik);
}
