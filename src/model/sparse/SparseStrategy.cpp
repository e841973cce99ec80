/*
 * Fits mixtures of K clusters to sparsely observed curves by EM, over several starts, dimensions
 * and covariance forms. A one-cluster model is fitted first; its conditional moments, weighted by
 * each start's n x K posteriors, give that start's first parameters, and a short run scores them.
 * The best short run then seeds a long run for each dimension and covariance form, and
 * neighbouring dimensions retry one another. Control alternates between expectation() and
 * maximisation(), with the Moments of one E-step as the input of the next M-step. Random draws are
 * taken in sequence from the caller's source, so their order is part of a reproducible result.
 */
#include "model/sparse/SparseStrategy.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "model/starts/KMeans.h"

namespace sparse {

namespace {

// Each row sums to 1, as a single 1 or as K spacings. For K = 3, cut points 0.7 and 0.2 sort to 0,
// 0.2, 0.7, 1 and give the row 0.2, 0.5, 0.3.
Eigen::MatrixXd randomPosteriors(long n, int K, bool hard, IRandomSource& random) {
  Eigen::MatrixXd tik = Eigen::MatrixXd::Zero(n, K);
  std::vector<double> cuts(K + 1, 0.0);
  for (long i = 0; i < n; ++i) {
    if (hard) {
      // Dividing by randMax + 1 keeps u below 1, so u * K truncates to a column from 0 to K - 1.
      // With K = 4 the largest draw, 32767, gives 3.9999 and column 3.
      const double u = random.draw() / (IRandomSource::randMax + 1.0);
      tik(i, std::min(K - 1, static_cast<int>(u * K))) = 1.0;
      continue;
    }
    // sorted uniform cut points: their spacings are uniform on the simplex
    cuts[0] = 0.0;
    cuts[K] = 1.0;
    for (int j = 1; j < K; ++j) cuts[j] = random.draw() / static_cast<double>(IRandomSource::randMax);
    std::sort(cuts.begin(), cuts.end());
    for (int k = 0; k < K; ++k) tik(i, k) = cuts[k + 1] - cuts[k];
  }
  return tik;
}

// The k-means start: the conditional means of the curves under the model of
// all curves (scores in the L2 geometry, as PACE's), K random distinct rows
// as initial centres for each of 10 starts; empty when k-means fails.
Eigen::MatrixXd kmeansPosteriors(const Eigen::MatrixXd& points, int K, IRandomSource& random) {
  const long n = points.rows();
  std::vector<Eigen::MatrixXd> starts;
  for (int s = 0; s < 10; ++s) {
    std::vector<long> rows;
    // Repeated rows are rejected, so the loop needs K <= n to end. A centre given twice would lose
    // every tie to its first copy, leave an empty cluster, and fault the whole k-means call, not
    // just its own start.
    while (static_cast<int>(rows.size()) < K) {
      const long r = std::min(n - 1, static_cast<long>(random.draw() / (IRandomSource::randMax + 1.0) * n));
      if (std::find(rows.begin(), rows.end(), r) == rows.end()) rows.push_back(r);
    }
    Eigen::MatrixXd centres(K, points.cols());
    for (int k = 0; k < K; ++k) centres.row(k) = points.row(rows[k]);
    starts.push_back(centres);
  }
  const KMeansResult result = hartiganWongKMeans(points, starts, 30, 1);
  // Only an empty initial cluster or a K outside 2..n-1 reaches here as a fault from the starts;
  // one that ran out of iterations or quick-transfer steps still competes on its within sum of
  // squares.
  if (result.fault != 0) return {};
  Eigen::MatrixXd tik = Eigen::MatrixXd::Zero(n, K);
  // The k-means labels are 1-based, the columns 0-based.
  for (long i = 0; i < n; ++i) tik(i, result.cluster(i) - 1) = 1.0;
  return tik;
}

}  // namespace

// Reads params, dimension, common, tik and loglikelihood, so these must be set first.
void computeSparseCriteria(SparseFitResult& r, int p) {
  const int K = r.params.nbClusters();
  r.nbParameters = sparseParameterCount(K, p, std::vector<int>(K, r.dimension), r.common);
  const double n = static_cast<double>(r.tik.rows());
  r.aic = 2.0 * (r.loglikelihood - r.nbParameters);
  r.bic = 2.0 * r.loglikelihood - r.nbParameters * std::log(n);
  // the hard assignment's log posterior, as the dense engine's ICL
  double entropy = 0.0;
  // A row's largest posterior is at least about 1/K, so its log is finite and at most 0. ICL
  // therefore never exceeds BIC, up to rounding: a curve split 0.5/0.5 costs 2 log 2, about 1.39,
  // and one assigned with certainty costs nothing.
  for (Eigen::Index i = 0; i < r.tik.rows(); ++i) entropy += std::log(r.tik.row(i).maxCoeff());
  r.icl = r.bic + 2.0 * entropy;
}

SparseFitResult runSparseEm(const SparseCurves& curves, SparseParameters params, int dimension,
                            int nbIteration, double epsilon, const std::function<void()>& interruptHook,
                            int threads, bool common) {
  SparseFitResult out;
  // At most p - 1 directions, so that at least one is left for the residual variance: with p = 5,
  // a requested 7 becomes 4. The criteria count parameters with this clamped value.
  out.dimension = std::max(0, std::min(dimension, curves.p - 1));
  out.common = common;
  EStepResult e = expectation(curves, params, nullptr, false, threads);
  std::vector<double> path{e.loglikelihood};
  const StoppingRule rule{epsilon, false};
  out.stopReason = StopReason::iterationLimit;
  for (int it = 0; it < nbIteration; ++it) {
    if (interruptHook) interruptHook();
    bool empty = false;
    SparseParameters next = maximisation(curves, e.moments, out.dimension, empty, common);
    // The parameters of an emptied cluster are unusable, so `params` stays at the previous step
    // and the result is still filled in from it, flagged empty.
    if (empty) {
      out.empty = true;
      out.stopReason = StopReason::emptyCluster;
      break;
    }
    EStepResult f = expectation(curves, next, nullptr, false, threads);
    if (!std::isfinite(f.loglikelihood)) {  // keep the last finite state
      out.stopReason = StopReason::notFinite;
      break;
    }
    const double previous = path.back();
    // `params` and `e` advance together: the moments given to the next M-step must be those
    // computed under the current parameters.
    params = std::move(next);
    e = std::move(f);
    path.push_back(e.loglikelihood);
    if (rule.ends(e.loglikelihood, previous)) {
      out.stopReason = rule.reason(e.loglikelihood, previous);
      break;
    }
  }
  out.params = std::move(params);
  // The loop leaves out the p x n reconstruction, so one more E-step under the final parameters
  // builds it and supplies the likelihood and posteriors that match them.
  e = expectation(curves, out.params, nullptr, true, threads);
  out.loglikelihood = e.loglikelihood;
  out.tik = std::move(e.tik);
  out.curveLogDensity = std::move(e.curveLogDensity);
  out.reconstruction = std::move(e.reconstruction);
  out.loglikPath = Eigen::Map<const Eigen::VectorXd>(path.data(), static_cast<Eigen::Index>(path.size()));
  computeSparseCriteria(out, curves.p);
  return out;
}

// The pooled cluster is copied K times, so a curve's conditional moments are the same in every
// cluster and only `tik` tells the clusters apart. The equal proportions do not matter, since the
// weights replace the posteriors. Here `common` is that copied model, not the covariance flag; the
// M-step gives each cluster its own covariance.
SparseParameters parametersFromPosteriors(const SparseCurves& curves, const SparseParameters& pooled,
                                          const Eigen::MatrixXd& tik, int dimension, bool& empty,
                                          int threads) {
  SparseParameters common = pooled;
  const int K = static_cast<int>(tik.cols());
  common.clusters.assign(K, pooled.clusters.front());
  common.proportions = Eigen::VectorXd::Constant(K, 1.0 / K);
  const EStepResult e = expectation(curves, common, &tik, false, threads);
  return maximisation(curves, e.moments, dimension, empty);
}

std::vector<SparseFitResult> fitSparseMixture(const SparseCurves& curves, const SparseFitOptions& options,
                                              IRandomSource& random,
                                              const std::function<void()>& interruptHook) {
  const long n = curves.nbCurves();
  const int K = options.K;
  const int threads = std::max(1, options.threads);
  if (K < 1 || K > n) throw std::invalid_argument("K must be from 1 to the number of curves");
  if (options.dimensions.empty()) throw std::invalid_argument("no dimension to fit");
  if (options.nbIterInit < 1 || options.nbIteration < 1)
    throw std::invalid_argument("the iteration limits must be at least 1");
  for (const auto& s : options.extraStarts)
    if (s.rows() != n || s.cols() != K) throw std::invalid_argument("a start must be n x K posteriors");

  // one model of all curves, whose conditional moments the starts weigh
  const SparseFitResult pooled = runSparseEm(curves, pooledStart(curves, 1), options.startDimension,
                                             options.nbIterInit, options.epsilon, interruptHook, threads);

  std::vector<Eigen::MatrixXd> extraStarts = options.extraStarts;
  // Hartigan and Wong's algorithm faults unless 1 < K < n. These draws come before those of the
  // random starts, so switching kmeansStart changes the random starts obtained from the same seed.
  if (options.kmeansStart && K > 1 && K < n) {
    Eigen::MatrixXd tik = kmeansPosteriors(pooled.reconstruction.transpose(), K, random);
    if (tik.size() > 0) extraStarts.push_back(std::move(tik));
  }
  SparseParameters bestStart;
  double bestLoglik = -std::numeric_limits<double>::infinity();
  // With one cluster every posterior is 1, so further starts would repeat the first. Otherwise the
  // random starts come first: with nbInit = 10, s = 10 takes extraStarts[0].
  const int nbStarts = K == 1 ? 1 : options.nbInit + static_cast<int>(extraStarts.size());
  for (int s = 0; s < nbStarts; ++s) {
    Eigen::MatrixXd tik;
    if (K == 1) tik = Eigen::MatrixXd::Ones(n, 1);
    else if (s < options.nbInit) tik = randomPosteriors(n, K, options.hard, random);
    else tik = extraStarts[s - options.nbInit];
    bool empty = false;
    SparseParameters start =
        parametersFromPosteriors(curves, pooled.params, tik, options.startDimension, empty, threads);
    if (empty) continue;
    SparseFitResult run = runSparseEm(curves, std::move(start), options.startDimension,
                                      options.nbIterInit, options.epsilon, interruptHook, threads);
    // A NaN or -Inf likelihood fails this comparison, so such a run never becomes the best; if no
    // run passes, bestLoglik stays -Inf and the check below throws.
    if (!run.empty && run.loglikelihood > bestLoglik) {
      bestLoglik = run.loglikelihood;
      bestStart = std::move(run.params);
    }
  }
  if (!std::isfinite(bestLoglik))
    throw std::runtime_error(
        "no start gave a finite log-likelihood without an empty cluster: try fewer clusters or more "
        "starts (nbInit)");

  // Every form's long run begins with the M-step of its dimension and
  // covariance on the best start's E-step, which carries what its clusters
  // learnt. EM from one start can stop in a poorer optimum at one dimension
  // than at its neighbours, so each dimension is also run from the E-step of
  // the neighbouring dimensions' fits of its covariance (upwards, then
  // downwards), keeping the run of larger likelihood.
  const int nbDims = static_cast<int>(options.dimensions.size());
  std::vector<SparseFitResult> out;
  // One M-step to dimension d and the wanted covariance form, then EM. When that M-step empties a
  // cluster, a placeholder with likelihood -Inf and uniform posteriors keeps the slot, so every
  // dimension still has an entry in the output.
  const auto runFrom = [&](const Moments& moments, int d, bool common, int nbIteration) {
    bool empty = false;
    SparseParameters first = maximisation(curves, moments, d, empty, common);
    SparseFitResult r;
    if (empty) {
      r.dimension = d;
      r.common = common;
      r.empty = true;
      r.params = bestStart;
      r.loglikelihood = -std::numeric_limits<double>::infinity();
      r.tik = Eigen::MatrixXd::Constant(n, K, 1.0 / K);
      return r;
    }
    return runSparseEm(curves, std::move(first), d, nbIteration, options.epsilon, interruptHook, threads,
                       common);
  };
  // A run without an empty cluster wins whatever the likelihoods; equal runs do not replace one
  // another.
  const auto better = [](const SparseFitResult& a, const SparseFitResult& b) {
    if (a.empty != b.empty) return !a.empty;
    return a.loglikelihood > b.loglikelihood;
  };
  // The moments are full p-dimensional sums, not tied to the dimension they were computed under,
  // so this one E-step serves every dimension and both covariance forms.
  const EStepResult fromStart = expectation(curves, bestStart, nullptr, false, threads);
  for (const bool common : options.commonCovariance) {
    std::vector<SparseFitResult> form(nbDims);
    for (int j = 0; j < nbDims; ++j)
      form[j] = runFrom(fromStart.moments, options.dimensions[j], common, options.nbIteration);
    // A retry runs nbIterInit iterations, and on to convergence only when it
    // has then passed the run it would replace.
    const auto retry = [&](int j, int from) {
      if (form[from].empty) return;
      const EStepResult e = expectation(curves, form[from].params, nullptr, false, threads);
      SparseFitResult r = runFrom(e.moments, options.dimensions[j], common, options.nbIterInit);
      if (r.empty || !better(r, form[j])) return;
      // Copied before `r` is overwritten. The continued run starts by evaluating the parameters
      // the short run ended on, so its first path value repeats the last of `head` and is dropped:
      // 21 and 35 values join into 55.
      const Eigen::VectorXd head = r.loglikPath;
      r = runSparseEm(curves, std::move(r.params), options.dimensions[j], options.nbIteration,
                      options.epsilon, interruptHook, threads, common);
      Eigen::VectorXd path(head.size() + r.loglikPath.size() - 1);
      path << head, r.loglikPath.tail(r.loglikPath.size() - 1);
      r.loglikPath = path;
      // Compared again because the continuation may have emptied a cluster.
      if (better(r, form[j])) form[j] = std::move(r);
    };
    if (K > 1) {
      // Neighbours are adjacent positions in options.dimensions, not adjacent values, so the
      // caller's order matters. Each retry sees earlier replacements: with three dimensions the
      // order is 1 from 0, 2 from 1, 1 from 2, 0 from 1, which lets a good fit travel along the
      // whole list.
      for (int j = 1; j < nbDims; ++j) retry(j, j - 1);
      for (int j = nbDims - 2; j >= 0; --j) retry(j, j + 1);
    }
    for (auto& r : form) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace sparse
