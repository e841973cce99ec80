// .Call entry point for the tests: the projection fit of curves split into
// shards held by one process (model/reduce/InProcessShards.h), each shard's
// fit on a thread of its own as a process of a sharded fit would run it,
// from a start partition (no random draws, no call into R from the shards).
// options: thd, epsilon, nbIterInit, nbIteration, relativeTolerance,
// commonResidual, subspaceVariance, commonCovariance. The per-curve results
// (cls, tik) in row order; the global ones (log-likelihood, its path,
// criteria, dimensions, proportions, means) of shard 0, and whether every
// shard holds the same bits of them.

#include <Rcpp.h>

#include <numeric>
#include <vector>

#include "entry/Conversions.h"
#include "entry/RoutineErrors.h"
#include "estimation/EMAlgo.h"
#include "estimation/SimpleStrategy.h"
#include "model/mixture/Model.h"
#include "model/curves/ScaleExponent.h"
#include "model/scoring/ScoringChoice.h"
#include "model/reduce/InProcessShards.h"

using namespace conversions;
using Eigen::Index;

namespace {

// Read once from R before the shards start, then shared by reference between their threads, which
// only read it.
struct ShardedOptions {
  double thd, epsilon, subspaceVariance;
  int nbIterInit, nbIteration;
  bool relativeTolerance, commonResidual, commonCovariance;
};

// What one shard hands back. `cls` and `tik` cover the shard's own curves only; the other fields
// describe the whole fit and are what sameGlobals() compares, apart from the dimensions of the
// shard.
struct ShardResult {
  double loglikelihood = 0.0, bic = 0.0, icl = 0.0;
  Eigen::VectorXd loglikTotal;
  Eigen::VectorXi cls, dimensions;
  Eigen::MatrixXd tik, proportions, means;
};

// One shard's fit, as the main entry makes it (scale, scoring, strategy).
ShardResult fitShard(const Eigen::MatrixXd& coefs, const Eigen::MatrixXd& basisProd, int K,
                     const Eigen::MatrixXd& start, const ShardedOptions& o, std::shared_ptr<Reducer> reducer) {
  // The scale is computed through the reducer, so this must come before the reducer is moved into
  // the model below.
  const int scaleExponent = powerOfTwoExponent(coefs, *reducer);
  // With an exponent of 3 the coefficients are multiplied by 2^-3, that is divided by 8; an
  // exponent of 0 leaves them as they are. The model keeps the exponent beside the scaled data.
  Model model(scaleExponent != 0 ? timesPowerOfTwo(coefs, -scaleExponent) : coefs, basisProd, K, o.thd);
  model.scaleExponent = scaleExponent;
  model.reducer = std::move(reducer);
  ProjectionForm form;
  // A common covariance implies a common residual variance, whatever `commonResidual` says.
  form.commonResidual = o.commonResidual || o.commonCovariance;
  form.commonCovariance = o.commonCovariance;
  form.subspaceVariance = o.subspaceVariance;
  model.scoring = makeScoring(ScoringRule::projection, model, form);
  EMAlgo algo(&model);
  Model best;
  SimpleStrategy strategy(&algo, &best, o.epsilon, 0);
  // The caller's partition is the start of this fit, cut to the shard's rows.
  strategy.extraStarts.emplace_back(start);
  strategy.relativeTolerance = o.relativeTolerance;
  strategy.freshDimensionsPerStart = model.scoring->freshDimensionsPerStart();
  strategy.init(false, o.nbIterInit, false);
  strategy.run(false, o.nbIteration);
  ShardResult out;
  out.loglikelihood = model.loglikelihood;
  out.bic = model.bic;
  out.icl = model.icl;
  out.loglikTotal = strategy.loglikTotal;
  out.cls = model.cls;
  out.dimensions = model.param.dimensions;
  out.tik = model.tik;
  out.proportions = model.param.proportions;
  out.means = model.scoring->fittedParameters(model).means;
  return out;
}

// Compares with exact equality and no tolerance, since the shards must agree to the last bit. A
// NaN differs from itself, so a NaN in one of these values gives false even for a shard compared
// with itself.
bool sameGlobals(const ShardResult& a, const ShardResult& b) {
  return a.loglikelihood == b.loglikelihood && a.bic == b.bic && a.icl == b.icl && a.loglikTotal == b.loglikTotal &&
         a.dimensions == b.dimensions && a.proportions == b.proportions && a.means == b.means;
}

}  // namespace

// Checks the input, turns the labels into 0/1 posteriors, fits each shard on its own rows and puts
// the per-curve results back in row order.
extern "C" SEXP RcorvalaShardedFit(SEXP coefsSEXP, SEXP basisProdSEXP, SEXP KSEXP, SEXP labelsSEXP,
                                   SEXP sizesSEXP, SEXP optionsSEXP) {
  BEGIN_RCPP
  const Eigen::MatrixXd coefs = readMatrix(coefsSEXP), basisProd = readMatrix(basisProdSEXP);
  const int K = readInt(KSEXP, "K");
  const Eigen::VectorXd labels = readVector(labelsSEXP), sizes = readVector(sizesSEXP);
  const Index n = coefs.rows();
  if (K == NA_INTEGER || K < 1) rejectInput("K must be at least 1");
  if (basisProd.rows() != coefs.cols() || basisProd.cols() != coefs.cols())
    rejectInput("basisProd must be a square matrix of the basis coefficients' count");
  if (labels.size() != n) rejectInput("labels must give one cluster per curve");
  // A size of 0 is accepted. A NaN passes the sign test but makes the sum NaN, which differs from
  // n, so it is refused too.
  if (sizes.size() < 1 || (sizes.array() < 0).any() || sizes.sum() != static_cast<double>(n))
    rejectInput("shardSizes must be counts of curves that add up to the curves");
  Eigen::MatrixXd start = Eigen::MatrixXd::Zero(n, K);
  for (Index i = 0; i < n; ++i) {
    // Written as a negation so that a NaN label, for which both comparisons are false, is refused
    // before it is used as a column index.
    if (!(labels(i) >= 1 && labels(i) <= K)) rejectInput("labels must lie in 1..K");
    // Labels count from 1 and columns from 0: label 3 sets column 2.
    start(i, static_cast<Index>(labels(i)) - 1) = 1.0;
  }
  ShardedOptions o;
  const auto option = [&](const char* name) { return listElement(optionsSEXP, name, "options"); };
  o.thd = readDouble(option("thd"));
  o.epsilon = readDouble(option("epsilon"));
  o.subspaceVariance = readDouble(option("subspaceVariance"));
  o.nbIterInit = readInt(option("nbIterInit"), "nbIterInit");
  o.nbIteration = readInt(option("nbIteration"), "nbIteration");
  o.relativeTolerance = readBool(option("relativeTolerance"), "relativeTolerance");
  o.commonResidual = readBool(option("commonResidual"), "commonResidual");
  o.commonCovariance = readBool(option("commonCovariance"), "commonCovariance");

  const int nbShards = static_cast<int>(sizes.size());
  std::vector<Index> counts(nbShards), firsts(nbShards, 0);
  for (int s = 0; s < nbShards; ++s) counts[s] = static_cast<Index>(sizes(s));
  // Each shard's first row is the sum of the counts before it: counts 3, 0, 2 give firsts 0, 3, 3.
  // The last count is left out, so the output ends exactly at the end of `firsts`, and a single
  // shard keeps its 0.
  std::partial_sum(counts.begin(), counts.end() - 1, firsts.begin() + 1);
  InProcessShards shards(nbShards);
  std::vector<ShardResult> parts(nbShards);
  // Each shard writes only its own element of `parts`, which has its full size beforehand, so the
  // threads need no lock. The row blocks are copied into matrices of the shard's own when they
  // bind to fitShard()'s parameters.
  shards.run([&](int s) {
    parts[s] = fitShard(coefs.middleRows(firsts[s], counts[s]), basisProd, K, start.middleRows(firsts[s], counts[s]),
                        o, shards.reducer(s));
  });
  Eigen::VectorXi cls(n);
  Eigen::MatrixXd tik(n, K);
  bool same = true;
  for (int s = 0; s < nbShards; ++s) {
    cls.segment(firsts[s], counts[s]) = parts[s].cls;
    tik.middleRows(firsts[s], counts[s]) = parts[s].tik;
    // Shard 0 is compared with itself as well, so with a single shard the flag is false only when
    // a global result holds a NaN.
    same = same && sameGlobals(parts[s], parts[0]);
  }
  const ShardResult& first = parts[0];
  return Rcpp::List::create(
      Rcpp::Named("loglikelihood") = first.loglikelihood, Rcpp::Named("loglikTotal") = toR(first.loglikTotal),
      Rcpp::Named("bic") = first.bic, Rcpp::Named("icl") = first.icl, Rcpp::Named("cls") = toR(cls),
      Rcpp::Named("tik") = toR(tik), Rcpp::Named("dimensions") = toR(first.dimensions),
      Rcpp::Named("proportions") = toR(first.proportions), Rcpp::Named("means") = toR(first.means),
      Rcpp::Named("sameOnEveryShard") = same);
  END_ROUTINE
}
