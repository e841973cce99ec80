// The mixture of reduced-rank Gaussian processes for curves seen at few
// points: its densities and conditional moments against the m x m algebra
// written out directly, the monotone EM, the parameter count and the
// recovery of separated clusters.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "TestSupport.h"
#include "model/sparse/SparseCurves.h"
#include "model/sparse/SparseMixture.h"
#include "model/sparse/SparseStrategy.h"

using Eigen::MatrixXd;
using Eigen::VectorXd;
using Eigen::VectorXi;

namespace {

// Tent functions with peaks at 0, 1/(p-1), ..., 1: curves observed at a few
// random points of [0, 1].
MatrixXd tentDesign(const VectorXd& t, int p) {
  // Column j peaks at j * h and falls to 0 one spacing away, so a point between two peaks touches
  // two columns and each row sums to 1 for t in [0, 1]. With p = 5, h = 0.25 and t = 0.3 gives 0.8
  // in column 1, 0.2 in column 2 and 0 elsewhere. p must be at least 2, or h divides by zero.
  MatrixXd s = MatrixXd::Zero(t.size(), p);
  const double h = 1.0 / (p - 1);
  for (int r = 0; r < t.size(); ++r)
    for (int j = 0; j < p; ++j) s(r, j) = std::max(0.0, 1.0 - std::abs(t(r) - j * h) / h);
  return s;
}

// Rows of all curves are stacked in curve order in design and values; counts(i) consecutive rows
// belong to curve i, so counts sums to design.rows(). labels holds one true cluster per curve, not
// per row.
struct SparseSample {
  MatrixXd design;
  VectorXd values;
  VectorXi counts;
  VectorXi labels;
  MatrixXd gram;
};

// Two clusters of curves, means apart by `separation`, 4 to 8 points each.
SparseSample sampleCurves(int n, int p, double separation, unsigned seed) {
  // One engine feeds every draw in a fixed order: the Gram matrix, then for each curve its count,
  // points, score, coefficient noise and value noise. Reordering the draws changes the data behind
  // every seed.
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal;
  std::uniform_int_distribution<int> nbPoints(4, 8);
  SparseSample out;
  out.gram = testsupport::randomGram(p, engine);
  out.counts.resize(n);
  out.labels.resize(n);
  std::vector<MatrixXd> rows;
  std::vector<double> values;
  long total = 0;
  for (int i = 0; i < n; ++i) {
    const int k = i % 2;
    const int m = nbPoints(engine);
    VectorXd t(m);
    for (int j = 0; j < m; ++j) t(j) = unit(engine);
    const MatrixXd s = tentDesign(t, p);
    VectorXd c(p);
    // The score is drawn once per curve and shared by its p coefficients, so curves vary mainly
    // along one direction, with small independent noise on top.
    const double score = normal(engine);
    for (int j = 0; j < p; ++j) {
      const double x = static_cast<double>(j) / (p - 1);
      const double mean = k == 0 ? std::sin(3.0 * x) : std::sin(3.0 * x) + separation * x;
      // The gap between the two means grows with x: none at x = 0, the full separation at x = 1.
      c(j) = mean + 0.5 * score * std::cos(2.0 * x) + 0.05 * normal(engine);
    }
    VectorXd y = s * c;
    for (int j = 0; j < m; ++j) values.push_back(y(j) + 0.1 * normal(engine));
    rows.push_back(s);
    out.counts(i) = m;
    out.labels(i) = k;
    total += m;
  }
  // The number of rows is known only once every count is drawn, hence the blocks kept aside and
  // stacked here.
  out.design.resize(total, p);
  long r = 0;
  for (const auto& s : rows) {
    out.design.middleRows(r, s.rows()) = s;
    r += s.rows();
  }
  // The assignment copies the mapped data, so the result doesn't point into the local vector.
  out.values = Eigen::Map<VectorXd>(values.data(), static_cast<long>(values.size()));
  return out;
}

// A cluster with orthonormal directions in whitened coordinates.
sparse::SparseCluster someCluster(int p, int d, std::mt19937& engine) {
  sparse::SparseCluster c;
  c.mean = testsupport::randomMatrix(p, 1, engine);
  // Multiplying by the p x d identity keeps the first d columns of Q. With d = 0 there is no
  // direction and the covariance is just residual times the identity.
  c.directions = testsupport::randomMatrix(p, d, engine).householderQr().householderQ() * MatrixXd::Identity(p, d);
  c.variances.resize(d);
  // The variances 2, 1, 2/3, ... decrease and stay above the residual of 0.3 for d up to 6.
  for (int j = 0; j < d; ++j) c.variances(j) = 2.0 / (j + 1);
  c.residual = 0.3;
  return c;
}

}  // namespace

// log N(y_i; S_i mu, S_i Sigma S_i' + sigma^2 I) with Sigma = L^{-T} C L^{-1}
// in the coefficients c = L^{-T} z, by an m x m Cholesky factor, against the
// engine's p x p route through the posterior precision.
TEST(SparseMixture, MarginalDensityAndMomentsMatchTheDirectAlgebra) {
  const int p = 5, n = 12;
  const SparseSample sample = sampleCurves(n, p, 1.0, 3);
  const sparse::SparseCurves curves =
      sparse::makeSparseCurves(sample.design, sample.values, sample.counts, sample.gram);
  std::mt19937 engine(4);
  sparse::SparseParameters params;
  // The parameters needn't fit the sample, since both routes must agree at any valid parameters.
  // The second cluster covers the case without directions.
  params.clusters = {someCluster(p, 2, engine), someCluster(p, 0, engine)};
  params.proportions = (VectorXd(2) << 0.3, 0.7).finished();
  params.noise = 0.05;
  const sparse::EStepResult e = sparse::expectation(curves, params, nullptr, true);

  const MatrixXd L = curves.whitening;
  const MatrixXd Linv = L.inverse();
  long row = 0;
  double total = 0.0;
  for (int i = 0; i < n; ++i) {
    const int m = sample.counts(i);
    const MatrixXd S = sample.design.middleRows(row, m);
    const VectorXd y = sample.values.segment(row, m);
    row += m;
    VectorXd logf(2);
    std::vector<VectorXd> condMeans;
    for (int k = 0; k < 2; ++k) {
      const auto& c = params.clusters[k];
      MatrixXd C = c.residual * MatrixXd::Identity(p, p);
      // The identity term already puts the residual on every direction, so only the excess is
      // added: 0.3 + 1.7 gives the first variance of 2.
      C += c.directions * (c.variances.array() - c.residual).matrix().asDiagonal() * c.directions.transpose();
      const MatrixXd Sigma = Linv.transpose() * C * Linv;
      const VectorXd mu = Linv.transpose() * c.mean;
      const MatrixXd M = S * Sigma * S.transpose() + params.noise * MatrixXd::Identity(m, m);
      Eigen::LLT<MatrixXd> llt(M);
      const VectorXd r = y - S * mu;
      // The determinant of M is the squared product of the factor's diagonal, hence twice the sum
      // of logs.
      const double logDet = 2.0 * llt.matrixL().toDenseMatrix().diagonal().array().log().sum();
      logf(k) = -0.5 * (m * std::log(2.0 * M_PI) + logDet + r.dot(llt.solve(r)));
      // E[c | y] = mu + Sigma S' M^{-1} r, in whitened coordinates
      condMeans.push_back(L.transpose() * (mu + Sigma * S.transpose() * llt.solve(r)));
    }
    const VectorXd joint = logf.array() + params.proportions.array().log();
    // Taking out the largest term before exponentiating leaves a sum of at least 1, so the
    // logarithm stays finite even when both densities would underflow.
    const double top = joint.maxCoeff();
    const double curveLog = top + std::log((joint.array() - top).exp().sum());
    EXPECT_NEAR(e.curveLogDensity(i), curveLog, 1e-8 * std::max(1.0, std::abs(curveLog)));
    const VectorXd post = (joint.array() - curveLog).exp();
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(e.tik(i, k), post(k), 1e-9);
    // The expected curve averages the two conditional means by posterior weight, still in whitened
    // coordinates.
    const VectorXd reconstruction = post(0) * condMeans[0] + post(1) * condMeans[1];
    EXPECT_LT((e.reconstruction.col(i) - reconstruction).cwiseAbs().maxCoeff(), 1e-8);
    total += curveLog;
  }
  EXPECT_NEAR(e.loglikelihood, total, 1e-8 * std::abs(total));
}

TEST(SparseMixture, EmNeverLowersTheLikelihood) {
  const int p = 6;
  const SparseSample sample = sampleCurves(80, p, 1.5, 11);
  const sparse::SparseCurves curves =
      sparse::makeSparseCurves(sample.design, sample.values, sample.counts, sample.gram);
  testsupport::SeededSource source(5);
  for (int d : {0, 1, 3}) {
    sparse::SparseParameters start = sparse::pooledStart(curves, 1);
    const sparse::SparseFitResult pooled = sparse::runSparseEm(curves, start, d, 5, 0.0);
    // Three clusters are fitted to data drawn from two: the likelihood must rise even when K is
    // not the true number.
    MatrixXd tik(80, 3);
    for (int i = 0; i < 80; ++i) {
      VectorXd u(3);
      for (int k = 0; k < 3; ++k) u(k) = 1.0 + source.draw() / 32767.0;
      // Dividing by the sum makes each row a distribution: weights 1, 1.5 and 1.5 become 0.25,
      // 0.375 and 0.375.
      tik.row(i) = (u / u.sum()).transpose();
    }
    bool empty = false;
    sparse::SparseParameters first = sparse::parametersFromPosteriors(curves, pooled.params, tik, d, empty);
    ASSERT_FALSE(empty);
    const sparse::SparseFitResult run = sparse::runSparseEm(curves, first, d, 60, -1.0);
    // Without this check a path of one entry would skip the loop below and pass with nothing
    // compared.
    ASSERT_GT(run.loglikPath.size(), 10);
    // The slack covers rounding only: near -500, a drop of up to 5e-6 is accepted.
    for (Eigen::Index it = 1; it < run.loglikPath.size(); ++it)
      EXPECT_GE(run.loglikPath(it), run.loglikPath(it - 1) - 1e-8 * std::abs(run.loglikPath(it)))
          << "dimension " << d << ", iteration " << it;
    EXPECT_EQ(run.params.clusters[0].directions.cols(), d);
  }
}

TEST(SparseMixture, ThreadsChangeNoNumber) {
  const int p = 6;
  const SparseSample sample = sampleCurves(300, p, 1.5, 17);
  const sparse::SparseCurves curves =
      sparse::makeSparseCurves(sample.design, sample.values, sample.counts, sample.gram);
  sparse::SparseFitOptions options;
  options.K = 3;
  options.nbInit = 2;
  options.nbIteration = 30;
  options.dimensions = {1};
  testsupport::ThreadsOnSmallPasses small;
  std::vector<sparse::SparseFitResult> fits;
  for (int threads : {1, 3}) {
    options.threads = threads;
    // Each thread count gets a new source with the same seed; a shared one would give the second
    // fit other starts.
    testsupport::SeededSource source(3);
    fits.push_back(sparse::fitSparseMixture(curves, options, source).front());
  }
  // Equality is exact on purpose, so a sum whose order depended on the number of threads could
  // fail here in its last bits.
  EXPECT_EQ(fits[0].loglikelihood, fits[1].loglikelihood);
  EXPECT_EQ(fits[0].loglikPath.size(), fits[1].loglikPath.size());
  EXPECT_TRUE(fits[0].tik == fits[1].tik);
}

TEST(SparseMixture, ParameterCountByHand) {
  // K = 2, p = 5, d = (1, 2): 1 + 10 + 1 + [1*5 - 1 + 1 + 1] + [2*5 - 3 + 2 + 1]
  EXPECT_EQ(sparse::sparseParameterCount(2, 5, {1, 2}), 1 + 10 + 1 + 6 + 10);
  // A single cluster has no free proportion; 4 mean coefficients, the noise and one residual
  // variance remain.
  EXPECT_EQ(sparse::sparseParameterCount(1, 4, {0}), 0 + 4 + 1 + 1);
}

TEST(SparseMixture, SeparatedClustersAreRecoveredAndCriteriaPreferTwo) {
  const int p = 6;
  const SparseSample sample = sampleCurves(120, p, 2.0, 21);
  const sparse::SparseCurves curves =
      sparse::makeSparseCurves(sample.design, sample.values, sample.counts, sample.gram);
  testsupport::SeededSource source(9);
  sparse::SparseFitOptions options;
  options.dimensions = {0, 1, 2};
  options.nbInit = 5;
  options.epsilon = 1e-6;
  // Indexed by K itself, so entries 1 and 2 are the ones in use.
  double bestBic[3];
  for (int K : {1, 2}) {
    options.K = K;
    const auto fits = sparse::fitSparseMixture(curves, options, source);
    ASSERT_EQ(fits.size(), 3u);
    double best = -INFINITY;
    for (const auto& f : fits) best = std::max(best, f.bic);
    bestBic[K] = best;
    if (K == 2) {
      // The second dimension listed is 1, which matches the single score behind the sampled
      // curves.
      const auto& f = fits[1];
      int agree = 0;
      for (int i = 0; i < 120; ++i) {
        Eigen::Index label;
        f.tik.row(i).maxCoeff(&label);
        agree += label == sample.labels(i);
      }
      // Cluster numbers are arbitrary, so the swapped labelling counts too: 5 agreements mean 115
      // under the swap. Ten misplaced curves are tolerated.
      EXPECT_GE(std::max(agree, 120 - agree), 110);
    }
  }
  // The criterion is on the scale where larger is better.
  EXPECT_GT(bestBic[2], bestBic[1]);
}

TEST(SparseMixture, CurvesAreRefusedWhenTheyCannotBeUsed) {
  const MatrixXd design = MatrixXd::Ones(4, 2);
  const VectorXd values = VectorXd::Ones(4);
  const MatrixXd gram = MatrixXd::Identity(2, 2);
  struct Case {
    VectorXi counts;
    MatrixXd gram;
  };
  // Each case breaks one requirement against 4 rows and 2 columns. The counts (4, 0) do sum to 4,
  // so only the zero can cause the refusal.
  const std::vector<Case> cases = {
      {(VectorXi(2) << 2, 1).finished(), gram},          // counts do not add up
      {(VectorXi(2) << 4, 0).finished(), gram},          // a curve without points
      {(VectorXi(1) << 4).finished(), -gram},            // not positive definite
      {(VectorXi(1) << 4).finished(), MatrixXd::Identity(3, 3)},  // wrong size
  };
  for (const auto& c : cases)
    EXPECT_THROW(sparse::makeSparseCurves(design, values, c.counts, c.gram), std::invalid_argument);
  VectorXd bad = values;
  // The counts and Gram matrix passed with it are valid, leaving the NaN as the one reason to
  // throw.
  bad(2) = NAN;
  EXPECT_THROW(sparse::makeSparseCurves(design, bad, (VectorXi(1) << 4).finished(), gram),
               std::invalid_argument);
}
