#ifndef CORVALANE_KNOWNLABELS_H
#define CORVALANE_KNOWNLABELS_H

// Curves whose cluster is known (a semi-supervised fit). A known curve is an
// observation of its cluster, not a draw from the mixture: its posterior row
// is the indicator of its label in every E-step and start, and its term of
// the log-likelihood is log(pi_l f_l(x)) of its own cluster l rather than
// log sum_k pi_k f_k(x). The unknown curves are scored as in any fit.

#include <Eigen/Dense>
#include <utility>

#include "model/reduce/Reducer.h"

struct KnownLabels {
  Eigen::VectorXi labels;  // one per curve: 0 unknown, else the cluster 1..K

  explicit KnownLabels(Eigen::VectorXi values) : labels(std::move(values)) {}
  // Whether some curve has a label: a vector of zeros is no constraint.
  bool any() const { return (labels.array() > 0).any(); }
};

// The known rows among rows [first, first + m) of the curves, whose joint
// log densities (log pi_k + log f_k) are logJoint's rows 0..m-1: posterior
// := the indicator of the label, normaliser := the joint log density of the
// label's cluster. Unknown rows are left as they are.
void imposeKnownRows(const KnownLabels& known, Eigen::Index first,
                     const Eigen::Ref<const Eigen::MatrixXd>& logJoint,
                     Eigen::Ref<Eigen::MatrixXd> posterior, Eigen::Ref<Eigen::VectorXd> normaliser);

// The known rows of a start's posteriors (n x K) set to their indicators.
void imposeKnownPosteriors(const KnownLabels& known, Eigen::MatrixXd& tik);

// A start's columns renumbered so that they agree most with the known
// labels, then its known rows set: a partition found without the labels
// (k-means, Ward's, a split or a merge of another fit) numbers its clusters
// in its own order, and the labels give cluster l its identity. The weight
// of the known curves of label l in start cluster j is matched greedily,
// largest first; start clusters no known curve favours keep their order
// in the clusters left. A start that agrees with the labels is unchanged.
// The weights are those of every process's curves (model/reduce/Reducer.h),
// so that every process renumbers alike; every process calls it when one
// does, with or without known curves of its own.
void alignStartWithKnown(const KnownLabels& known, Eigen::MatrixXd& tik, Reducer& reducer = *singleProcess());

#endif
