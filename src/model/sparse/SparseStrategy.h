#ifndef CORVALANE_SPARSE_STRATEGY_H
#define CORVALANE_SPARSE_STRATEGY_H

// The fit of one K: short EM runs from random starts and from given
// partitions or posteriors, then, for every candidate dimension d (common to
// the clusters), a long run from the best start, as the dense engine does.
// A start's first parameters come from the start's posteriors as weights on
// the conditional moments under one model of all curves (a short run of one
// cluster from pooledStart()).

#include <Eigen/Dense>
#include <functional>
#include <vector>

#include "model/starts/IRandomSource.h"
#include "model/rules/StoppingRule.h"
#include "model/sparse/SparseMixture.h"

namespace sparse {

struct SparseFitOptions {
  int K = 2;
  std::vector<int> dimensions{0, 1, 2};  // one long run each
  int startDimension = 1;                // the dimension of the short runs
  int nbInit = 10;
  int nbIterInit = 20;
  int nbIteration = 200;
  double epsilon = 1e-3;  // a run stops when |change of the log-likelihood| <= epsilon
  bool hard = false;      // random partitions rather than random posteriors
  std::vector<Eigen::MatrixXd> extraStarts;  // n x K posteriors
  // a k-means partition (10 starts) of the curves' conditional means under
  // the model of all curves, tried as one more start
  bool kmeansStart = true;
  int threads = 1;  // of every E-step; the results do not depend on it
  // the covariance forms fitted, each for every dimension: a covariance per
  // cluster (false), one for all clusters (true)
  std::vector<bool> commonCovariance{false};
};

struct SparseFitResult {
  int dimension = 0;
  bool common = false;  // one covariance for all clusters
  SparseParameters params;
  double loglikelihood = 0.0;
  Eigen::VectorXd loglikPath;  // before any iteration, then after each
  Eigen::MatrixXd tik;
  Eigen::VectorXd curveLogDensity;
  Eigen::MatrixXd reconstruction;  // p x n whitened
  bool empty = false;
  StopReason stopReason = StopReason::iterationLimit;  // of its run
  int nbParameters = 0;
  double aic = 0.0, bic = 0.0, icl = 0.0;
};

// One EM run of dimension d from `params` (whose E-step comes first), at most
// nbIteration M-steps; the result holds the last parameters and the E-step
// under them.
SparseFitResult runSparseEm(const SparseCurves& curves, SparseParameters params, int dimension,
                            int nbIteration, double epsilon,
                            const std::function<void()>& interruptHook = {}, int threads = 1,
                            bool common = false);

// The parameters of K clusters that the posteriors `tik` give when they weigh
// the conditional moments under `pooled` (one cluster).
SparseParameters parametersFromPosteriors(const SparseCurves& curves, const SparseParameters& pooled,
                                          const Eigen::MatrixXd& tik, int dimension, bool& empty,
                                          int threads = 1);

// Every form's and dimension's fit of options.K clusters, form by form. Throws std::runtime_error when
// no start gives a finite log-likelihood.
std::vector<SparseFitResult> fitSparseMixture(const SparseCurves& curves, const SparseFitOptions& options,
                                              IRandomSource& random,
                                              const std::function<void()>& interruptHook = {});

// AIC, BIC and ICL of a result, larger is better, for n curves.
void computeSparseCriteria(SparseFitResult& result, int p);

}  // namespace sparse

#endif
