// E-step and MAP classification. Posteriors are normalised in log space, so a
// curve far from every cluster keeps finite posteriors instead of 0/0.

#include <cmath>

#include "model/mixture/ClusterCounts.h"
#include "model/mixture/ClusterScoring.h"
#include "model/mixture/LogDensity.h"
#include "model/mixture/Model.h"
#include "model/kernels/PosteriorKernels.h"
#include "model/kernels/RowBlocks.h"

Eigen::VectorXd Model::gaussianDensity(const Eigen::VectorXd& x, double mean, double sd) {
  const double c = 1.0 / (sqrtTwoPi * sd);
  return ((x.array() - mean).square() / (-2.0 * sd * sd)).exp() * c;
}

void Model::eStep() {
  // Recomputed from the current parameters: a cluster is empty when it gives
  // no curve of any process a positive density (no weight, or a variance of
  // zero).
  empty = scoring->curveCount(*this) == 0 && K > 0;
  scoring->eStep(*this);
  param.proportions = scoring->posteriorProportions(*this);
}

void Model::mapClassification() {
  const Eigen::Index n = coefs.rows();
  const int nbClusters = clusterCount(K);
  cls.resize(n);
  zik.resize(n, nbClusters);
  // seen(k, b): block b has a curve labelled k + 1.
  Eigen::Matrix<bool, Eigen::Dynamic, Eigen::Dynamic> seen =
      Eigen::Matrix<bool, Eigen::Dynamic, Eigen::Dynamic>::Constant(nbClusters, rowblocks::blockCount(n),
                                                                    false);
  const auto block = [&](Eigen::Index b, Eigen::Index first, Eigen::Index m, int) {
    zik.middleRows(first, m).setZero();
    if (K < 1) {
      cls.segment(first, m).setOnes();
      return;
    }
    labelRows(tik.middleRows(first, m), cls.data() + first, fastestVectorKernel());
    for (Eigen::Index i = first; i < first + m; ++i) {
      const int best = cls(i) - 1;
      zik(i, best) = 1;
      seen(best, b) = true;
    }
  };
  rowblocks::forEachBlockInRuns(n, threads, block, [&](Eigen::Index first, Eigen::Index m) {
    rowblocks::prefetchRows(tik.data(), tik.rows(), K, first, m);
  });
  if (K >= 1) {
    // a cluster no curve of any process is labelled with
    Eigen::VectorXd seenAnywhere(K);
    for (int k = 0; k < K; ++k) seenAnywhere(k) = seen.row(k).any() ? 1.0 : 0.0;
    reducer->max(seenAnywhere.data(), K);
    if (scoring->curveCount(*this) == 0) empty = true;
    for (int k = 0; k < K; ++k)
      if (!(seenAnywhere(k) > 0.0)) empty = true;
  }
  param.proportions = scoring->posteriorProportions(*this);
}
