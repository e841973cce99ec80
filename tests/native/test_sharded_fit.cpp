// The fit of curves split among processes, played by the in-process shards:
// every layout of the rows gives the fit of all of them in one process.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "estimation/EMAlgo.h"
#include "estimation/SimpleStrategy.h"
#include "model/mixture/Model.h"
#include "model/curves/ScaleExponent.h"
#include "model/scoring/ScoringChoice.h"
#include "model/reduce/InProcessShards.h"
#include "model/reduce/ReducedMoments.h"

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using Eigen::VectorXi;

namespace {

// 1200 curves of 8 coefficients in three clusters of 500, 400 and 300 rows,
// in that order, each with a covariance of its own; and a start partition
// that puts every seventh curve in the next cluster, which EM has to undo.
// The clusters overlap enough for EM to converge at a linear rate: on
// clusters so far apart that the log-likelihood stops changing within a
// rounding error, which of the last states a run keeps is a tie that the
// order of the sums can break either way.
struct ShardedFixture {
  MatrixXd X, W;
  MatrixXd start;
  int K = 3;

  ShardedFixture() {
    std::mt19937 engine(2027);
    const int p = 8;
    const std::vector<int> sizes{500, 400, 300};
    X.resize(1200, p);
    W = testsupport::randomGram(p, engine);
    start = MatrixXd::Zero(1200, K);
    Index row = 0;
    for (int g = 0; g < K; ++g) {
      const MatrixXd shape = testsupport::randomMatrix(p, p, engine) * (0.3 + 0.2 * g);
      const MatrixXd z = testsupport::randomMatrix(sizes[g], p, engine);
      MatrixXd block = z * shape;
      block.col(g).array() += 2.0;
      block.col(g + 3).array() -= 1.0 * g;
      X.middleRows(row, sizes[g]) = block;
      for (int i = 0; i < sizes[g]; ++i) start(row + i, (g + (i % 7 == 0 ? 1 : 0)) % K) = 1.0;
      row += sizes[g];
    }
  }
};

// What a fit reports, its per-curve results in the order of all rows.
struct FitResult {
  double loglikelihood = 0.0, bic = 0.0, icl = 0.0;
  VectorXd loglikTotal;
  VectorXi cls, dimensions;
  MatrixXd tik, proportions, means, scoresVar;
  VectorXd residualVar;
};

// One shard's fit of rows [first, first + m) from the start's rows: the
// strategy's runs from that start alone, as corvalane() makes them; with
// known labels (one per row of all, 0 unknown), semi-supervised.
FitResult fitRows(const ShardedFixture& f, const ProjectionForm& form, Index first, Index m,
                  std::shared_ptr<Reducer> reducer, const VectorXi* known = nullptr) {
  Model model(MatrixXd(f.X.middleRows(first, m)), f.W, f.K, 0.2);
  if (reducer) model.reducer = std::move(reducer);
  if (known != nullptr) model.known = std::make_shared<KnownLabels>(VectorXi(known->segment(first, m)));
  model.scoring = makeScoring(ScoringRule::projection, model, form);
  EMAlgo algo(&model);
  Model best;
  SimpleStrategy strategy(&algo, &best, 1e-9, 0);
  strategy.extraStarts.emplace_back(MatrixXd(f.start.middleRows(first, m)));
  strategy.relativeTolerance = true;
  strategy.init(false, 5, false);
  strategy.run(false, 200);
  FitResult out;
  out.loglikelihood = model.loglikelihood;
  out.bic = model.bic;
  out.icl = model.icl;
  out.loglikTotal = strategy.loglikTotal;
  out.cls = model.cls;
  out.dimensions = model.param.dimensions;
  out.tik = model.tik;
  out.proportions = model.param.proportions;
  out.means = model.param.means;
  out.scoresVar = model.param.scoresVar;
  out.residualVar = model.param.residualVar;
  return out;
}

// The fit of the rows split into shards of these sizes, each on its own
// thread: the global results of shard 0 (every shard checked to hold the
// same), the per-curve ones of all shards in row order.
FitResult shardedFit(const ShardedFixture& f, const ProjectionForm& form, const std::vector<Index>& sizes,
                     const VectorXi* known = nullptr) {
  const int nbShards = static_cast<int>(sizes.size());
  std::vector<Index> firsts(nbShards, 0);
  std::partial_sum(sizes.begin(), sizes.end() - 1, firsts.begin() + 1);
  InProcessShards shards(nbShards);
  std::vector<FitResult> parts(nbShards);
  shards.run([&](int s) { parts[s] = fitRows(f, form, firsts[s], sizes[s], shards.reducer(s), known); });
  FitResult out = parts[0];
  const Index n = f.X.rows();
  out.cls.resize(n);
  out.tik.resize(n, f.K);
  for (int s = 0; s < nbShards; ++s) {
    const FitResult& part = parts[s];
    // the global quantities are the same bits on every shard
    EXPECT_EQ(part.loglikelihood, out.loglikelihood) << "shard " << s;
    EXPECT_EQ(part.icl, out.icl) << "shard " << s;
    EXPECT_EQ(part.loglikTotal, out.loglikTotal) << "shard " << s;
    EXPECT_EQ(part.means, out.means) << "shard " << s;
    EXPECT_EQ(part.scoresVar, out.scoresVar) << "shard " << s;
    EXPECT_EQ(part.dimensions, out.dimensions) << "shard " << s;
    out.cls.segment(firsts[s], sizes[s]) = part.cls;
    out.tik.middleRows(firsts[s], sizes[s]) = part.tik;
  }
  return out;
}

double relative(double a, double b) { return std::abs(a - b) / std::max(std::abs(b), 1e-300); }
double largestDifference(const MatrixXd& a, const MatrixXd& b) { return (a - b).cwiseAbs().maxCoeff(); }

struct Layout {
  const char* name;
  std::vector<Index> sizes;  // of the shards, in row order; they add to 1200
};

struct Form {
  const char* name;
  ProjectionForm form;
};

std::vector<Form> forms() {
  std::vector<Form> out(5, Form{"", ProjectionForm()});
  out[0].name = "own residuals, scree";
  out[1].name = "common residual";
  out[1].form.commonResidual = true;
  out[2].name = "common subspace";
  out[2].form.subspaceVariance = 0.9;
  out[3].name = "common covariance";
  out[3].form.commonCovariance = true;
  out[3].form.commonResidual = true;
  out[4].name = "dimensions by penalised likelihood";
  out[4].form.dimensionRule = DimensionRule::likelihood;
  return out;
}

}  // namespace

// One shard is the fit in one process, to the last bit: the reducer's
// calls leave every value as it was.
TEST(ShardedFit, OneShardIsTheSingleProcessFitBitForBit) {
  const ShardedFixture f;
  for (const Form& form : forms()) {
    const FitResult whole = fitRows(f, form.form, 0, f.X.rows(), nullptr);
    const FitResult one = shardedFit(f, form.form, {f.X.rows()});
    EXPECT_EQ(one.loglikelihood, whole.loglikelihood) << form.name;
    EXPECT_EQ(one.loglikTotal, whole.loglikTotal) << form.name;
    EXPECT_EQ(one.icl, whole.icl) << form.name;
    EXPECT_EQ(one.tik, whole.tik) << form.name;
    EXPECT_EQ(one.means, whole.means) << form.name;
    EXPECT_EQ(one.scoresVar, whole.scoresVar) << form.name;
  }
}

// The shards' sums are added in another order than one process's blocks
// (the rows of each shard in its own blocks, then the shards in order): the
// same fit to rounding, never a different partition or iteration count.
TEST(ShardedFit, EveryLayoutOfTheRowsGivesTheFitOfAllOfThem) {
  const ShardedFixture f;
  const std::vector<Layout> layouts{
      {"two halves", {600, 600}},
      {"an empty shard", {500, 0, 700}},
      {"an empty last shard", {1200, 0}},
      {"a one-curve shard", {600, 1, 599}},
      {"a cluster held by one shard only", {500, 400, 300}},
      {"uneven shards", {37, 900, 263}},
      {"shards of whole blocks", {512, 512, 176}},
      {"many small shards", {100, 3, 250, 47, 300, 500}}};
  for (const Form& form : forms()) {
    const FitResult whole = fitRows(f, form.form, 0, f.X.rows(), nullptr);
    ASSERT_TRUE(std::isfinite(whole.loglikelihood)) << form.name;
    VectorXi startLabels(f.X.rows());
    for (Index i = 0; i < f.X.rows(); ++i) f.start.row(i).maxCoeff(&startLabels(i));
    const Index moved = (startLabels.array() + 1 != whole.cls.array()).count();
    EXPECT_GT(moved, 150) << form.name;  // EM had to undo the start
    for (const Layout& layout : layouts) {
      const std::string what = std::string(form.name) + ", " + layout.name;
      const FitResult sharded = shardedFit(f, form.form, layout.sizes);
      EXPECT_EQ(sharded.cls, whole.cls) << what;
      EXPECT_EQ(sharded.dimensions, whole.dimensions) << what;
      ASSERT_EQ(sharded.loglikTotal.size(), whole.loglikTotal.size()) << what;
      EXPECT_LT(relative(sharded.loglikelihood, whole.loglikelihood), 1e-10) << what;
      EXPECT_LT(relative(sharded.bic, whole.bic), 1e-10) << what;
      EXPECT_LT(relative(sharded.icl, whole.icl), 1e-10) << what;
      EXPECT_LT(largestDifference(sharded.tik, whole.tik), 1e-10) << what;
      EXPECT_LT(largestDifference(sharded.proportions, whole.proportions), 1e-12) << what;
      EXPECT_LT(largestDifference(sharded.means, whole.means), 1e-12) << what;  // means of order 1
      EXPECT_LT(largestDifference(sharded.scoresVar, whole.scoresVar), 1e-10 * whole.scoresVar.maxCoeff())
          << what;
      EXPECT_LT(largestDifference(sharded.residualVar, whole.residualVar), 1e-10 * whole.residualVar.maxCoeff())
          << what;
    }
  }
}

// Known curves in one shard only renumber every shard's start alike: the
// start's clusters are numbered one off the labels', and only the middle
// shard knows which is which (the others hold no known curve).
TEST(ShardedFit, KnownCurvesOfOneShardAlignEveryShardsStart) {
  ShardedFixture f;
  const MatrixXd start = f.start;
  for (int k = 0; k < f.K; ++k) f.start.col((k + 1) % f.K) = start.col(k);
  VectorXi known = VectorXi::Zero(f.X.rows());
  known.segment(100, 30).setConstant(1);
  known.segment(600, 30).setConstant(2);
  known.segment(910, 20).setConstant(3);
  const ProjectionForm form;
  const FitResult whole = fitRows(f, form, 0, f.X.rows(), nullptr, &known);
  ASSERT_TRUE(std::isfinite(whole.loglikelihood));
  EXPECT_EQ(whole.cls(110), 1);  // renumbered: cluster l is label l's
  EXPECT_EQ(whole.cls(1100), 3);
  const FitResult sharded = shardedFit(f, form, {37, 900, 263}, &known);
  EXPECT_EQ(sharded.cls, whole.cls);
  EXPECT_EQ(sharded.loglikTotal.size(), whole.loglikTotal.size());
  EXPECT_LT(relative(sharded.loglikelihood, whole.loglikelihood), 1e-10);
  EXPECT_LT(largestDifference(sharded.means, whole.means), 1e-12);
}

// The eigenvector scoring's PCA reads every curve: a sharded model refuses it.
TEST(ShardedFit, TheEigenvectorScoringIsRefusedForShards) {
  const ShardedFixture f;
  InProcessShards shards(2);
  Model model(f.X, f.W, f.K, 0.2);
  model.reducer = shards.reducer(0);
  EXPECT_THROW(makeScoring(ScoringRule::eigenvector, model), std::invalid_argument);
}

// The curves' scale is that of the largest entry of any shard: a shard of
// small curves rescales as the one holding the large ones does.
TEST(ShardedFit, TheScaleExponentIsTheLargestOverTheShards) {
  MatrixXd small = MatrixXd::Constant(3, 2, 1.5), large = MatrixXd::Constant(2, 2, std::ldexp(1.0, 300));
  const MatrixXd none(0, 2);
  const std::vector<const MatrixXd*> parts{&small, &none, &large};
  InProcessShards shards(3);
  std::vector<int> exponents(3, 0);
  shards.run([&](int s) { exponents[s] = powerOfTwoExponent(*parts[s], *shards.reducer(s)); });
  for (int s = 0; s < 3; ++s) EXPECT_EQ(exponents[s], 300) << "shard " << s;
}

// The moments of every shard's rows merged in shard order are those of all
// the rows, whichever shard holds none.
TEST(ShardedFit, ReducedMomentsAreThoseOfAllTheRows) {
  std::mt19937 engine(11);
  const MatrixXd z = testsupport::randomMatrix(90, 4, engine);
  const MatrixXd w = testsupport::randomMatrix(90, 2, engine).cwiseAbs();
  const std::vector<WeightedMoments> whole = columnWeightedMoments(z, w, 1);
  const std::vector<Index> firsts{0, 40, 40}, sizes{40, 0, 50};
  InProcessShards shards(3);
  std::vector<std::vector<WeightedMoments>> reduced(3);
  shards.run([&](int s) {
    reduced[s] = columnWeightedMoments(z.middleRows(firsts[s], sizes[s]), w.middleRows(firsts[s], sizes[s]), 1);
    reduceMoments(*shards.reducer(s), reduced[s], 4);
  });
  for (int s = 0; s < 3; ++s)
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(reduced[s][k].weight, whole[k].weight, 1e-12 * whole[k].weight);
      EXPECT_LT((reduced[s][k].mean - whole[k].mean).cwiseAbs().maxCoeff(), 1e-13);
      const MatrixXd a = reduced[s][k].scatter.triangularView<Eigen::Lower>();
      const MatrixXd b = whole[k].scatter.triangularView<Eigen::Lower>();
      EXPECT_LT((a - b).cwiseAbs().maxCoeff(), 1e-12 * b.cwiseAbs().maxCoeff());
      EXPECT_EQ(reduced[s][k].mean, reduced[0][k].mean);  // the same bits on every shard
      EXPECT_EQ(reduced[s][k].scatter, reduced[0][k].scatter);
    }
}

// Sums add the shards' values in shard order (1e16 + 1 rounds back to 1e16,
// so the order shows), max takes the largest, gather concatenates.
TEST(InProcessShards, CollectivesCombineTheShardsInShardOrder) {
  const std::vector<double> values{1e16, 1.0, -1e16};
  InProcessShards shards(3);
  std::vector<double> sums(3), largest(3);
  std::vector<std::vector<double>> gathered(3, std::vector<double>(6));
  shards.run([&](int s) {
    const std::shared_ptr<Reducer> held = shards.reducer(s);
    Reducer& reducer = *held;
    EXPECT_EQ(reducer.nbProcesses(), 3);
    EXPECT_EQ(reducer.rank(), s);
    sums[s] = summedOverProcesses(reducer, values[s]);
    largest[s] = largestOverProcesses(reducer, values[s]);
    const double pair[2] = {static_cast<double>(s), values[s]};
    reducer.gather(pair, 2, gathered[s].data());
  });
  const std::vector<double> all{0.0, 1e16, 1.0, 1.0, 2.0, -1e16};
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(sums[s], (1e16 + 1.0) + -1e16) << "shard " << s;
    EXPECT_EQ(largest[s], 1e16) << "shard " << s;
    EXPECT_EQ(gathered[s], all) << "shard " << s;
  }
}

// What would hang processes over MPI stops every shard with an error: one
// shard's failure, a call the others do not make, calls that differ.
TEST(InProcessShards, AFailedOrDivergingShardStopsEveryShard) {
  InProcessShards shards(3);
  const auto throwsMessage = [&](const std::function<void(int)>& body, const std::string& part) {
    try {
      shards.run(body);
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
      return;
    }
    ADD_FAILURE() << "no error, expected one with: " << part;
  };
  throwsMessage(
      [&](int s) {
        if (s == 1) throw std::invalid_argument("a bad curve in shard 1");
        summedOverProcesses(*shards.reducer(s), 1.0);
      },
      "a bad curve in shard 1");
  throwsMessage(
      [&](int s) {
        if (s != 2) summedOverProcesses(*shards.reducer(s), 1.0);
      },
      "never made");
  throwsMessage(
      [&](int s) {
        double v[2] = {1.0, 2.0};
        shards.reducer(s)->sum(v, s == 0 ? 1 : 2);
      },
      "different collective calls");
  // the team is usable again after a failed run
  std::vector<double> sums(3);
  shards.run([&](int s) { sums[s] = summedOverProcesses(*shards.reducer(s), 1.0); });
  EXPECT_EQ(sums, std::vector<double>(3, 3.0));
}
