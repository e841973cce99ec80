// M-step: proportions, per-cluster PCA, kept dimension and the weighted
// moments of the kept scores; the fixed-dimension form and its refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "LiteralPca.h"
#include "TestSupport.h"
#include "model/mixture/Model.h"

using Eigen::MatrixXd;
using Eigen::VectorXd;
using Eigen::VectorXi;

namespace {

// Hard posteriors: the first n / 2 curves belong wholly to cluster 0 and the rest to cluster 1, so
// each row sums to 1. An odd n gives the extra curve to cluster 1, for example 2 and 3 curves for
// n = 5.
MatrixXd halfAndHalf(int n) {
  MatrixXd tik = MatrixXd::Zero(n, 2);
  tik.col(0).head(n / 2).setOnes();
  tik.col(1).tail(n - n / 2).setOnes();
  return tik;
}

// Borrows the model's own random start to draw an n x K posterior matrix. The throwaway model gets
// all-zero curves because just its posteriors are wanted. It holds a plain pointer to source, so
// source is declared first and outlives it.
MatrixXd softTik(int n, int K, std::uint32_t seed) {
  testsupport::SeededSource source(seed);
  Model drawer(MatrixXd::Zero(n, 1), MatrixXd::Identity(1, 1), K, 0.2);
  drawer.randomSource = &source;
  drawer.initRandomTik();
  return drawer.tik;
}

// Whatever the action changed before throwing stays changed, which lets a test inspect the model
// afterwards. An exception not derived from std::exception passes through to the test.
std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

// Each cluster's moments against the tik-weighted mean and population
// variance (divisor = the cluster's total weight) of scores from the direct
// l x l PCA. With the half-and-half posteriors these are the plain mean and
// variance over the cluster's own curves.
class MStepMoments : public ::testing::TestWithParam<bool> {};

TEST_P(MStepMoments, MatchTheDirectComputation) {
  const bool hard = GetParam();
  const int n = 40, p = 6;
  std::mt19937 engine(31);
  MatrixXd X = testsupport::randomMatrix(n, p, engine);
  // Shifting the second half by 3 in each coordinate separates the two groups that halfAndHalf
  // assigns to clusters 0 and 1.
  X.bottomRows(n / 2).array() += 3.0;
  const MatrixXd W = testsupport::randomGram(p, engine);
  Model model(X, W, 2, 0.2);
  model.tik = hard ? halfAndHalf(n) : softTik(n, 2, 3);
  model.mStep(false);

  if (hard) {
    // Exact equality is possible here because 20 / 40 is representable in binary; the soft
    // posteriors below need a rounding tolerance.
    EXPECT_EQ(model.param.proportions(0, 0), 0.5);
    EXPECT_EQ(model.param.proportions(0, 1), 0.5);
  } else {
    EXPECT_LT((model.param.proportions - model.tik.colwise().mean()).cwiseAbs().maxCoeff(), 1e-15);
  }
  ASSERT_EQ(model.param.scoresMean.rows(), 2);
  ASSERT_EQ(model.param.scoresMean.cols(), p);
  for (int k = 0; k < 2; ++k) {
    const VectorXd t = model.tik.col(k);
    // The reference computes all p components, while the model keeps d of them; the first d
    // columns are compared.
    const auto literal = testsupport::literalPca(X, W, p, t);
    const int d = model.param.dimensions(k);
    ASSERT_GE(d, 1);
    ASSERT_EQ(model.param.clusterScores[k].rows(), n);
    ASSERT_EQ(model.param.clusterScores[k].cols(), d);
    for (int j = 0; j < d; ++j) {
      const VectorXd ours = model.param.clusterScores[k].col(j);
      const VectorXd ref = literal.scores.col(j);
      // Fatal on purpose: the sign and the moments below mean nothing if the two columns are not
      // the same direction.
      ASSERT_LT(testsupport::distanceUpToSign(ours, ref), 1e-7) << "cluster " << k << " score " << j;
      // An eigenvector's sign is arbitrary, so the closer of ref and -ref decides it. The mean
      // flips with the sign, the variance does not.
      const double sign = (ours - ref).norm() < (ours + ref).norm() ? 1.0 : -1.0;
      double S = 0.0, sum = 0.0;
      for (int i = 0; i < n; ++i) {
        S += t(i);
        sum += t(i) * ref(i);
      }
      const double mean = sum / S;
      double ss = 0.0;
      for (int i = 0; i < n; ++i) ss += t(i) * (ref(i) - mean) * (ref(i) - mean);
      EXPECT_NEAR(model.param.scoresMean(k, j), sign * mean, 1e-9) << k << "," << j;
      EXPECT_NEAR(model.param.scoresVar(k, j), ss / S, 1e-9) << k << "," << j;
      // Unit-norm scores over 20 own curves: the population variance is 1/20.
      if (hard) {
        // The other cluster's curves have weight 0 and zero rows, and the score is centred over
        // its own 20 curves. Its squares therefore sum to 1 over those 20, which gives 0.05.
        EXPECT_NEAR(model.param.scoresVar(k, j), 1.0 / 20.0, 1e-12);
      }
    }
    // The moment matrices are p wide for each cluster, so the columns past the kept dimension must
    // hold exact zeros.
    for (int j = d; j < p; ++j) {
      EXPECT_EQ(model.param.scoresMean(k, j), 0.0);
      EXPECT_EQ(model.param.scoresVar(k, j), 0.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Posteriors, MStepMoments, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "halfAndHalf" : "soft"; });

TEST(MStep, AllZeroColumnStopsAtThatClusterAfterUpdatingTheEarlierOnes) {
  const int n = 20, p = 4;
  std::mt19937 engine(32);
  Model model(testsupport::randomMatrix(n, p, engine), testsupport::randomGram(p, engine), 3, 0.2);
  MatrixXd tik = MatrixXd::Zero(n, 3);
  tik.col(0).head(n / 2).setOnes();
  // Cluster index 2 does have weight, so its untouched state below comes from the stop at index 1
  // and not from a lack of curves.
  tik.col(2).tail(n / 2).setOnes();
  model.tik = tik;
  const std::string message = messageOf([&] { model.mStep(false); });
  // Messages count clusters from 1: the empty column has index 1 and is reported as cluster 2.
  EXPECT_NE(message.find("cluster 2"), std::string::npos) << message;
  EXPECT_THROW(model.mStep(false), std::runtime_error);

  // The proportion of the weightless cluster is already stored when the error is thrown.
  EXPECT_EQ(model.param.proportions(0, 1), 0.0);
  EXPECT_GE(model.param.dimensions(0), 1);
  EXPECT_EQ(model.param.clusterScores[0].rows(), n);
  EXPECT_GT(model.param.scoresVar(0, 0), 0.0);
  EXPECT_EQ(model.param.clusterScores[2].size(), 0);  // never reached
  EXPECT_EQ(model.param.scoresVar.row(2).cwiseAbs().sum(), 0.0);
}

// With increaseDimension the dimension never drops below its old value, but
// is limited to the components the new PCA has. The curves lie close to one
// direction, so the scree test alone keeps 1 component.
struct FloorCase {
  // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores and
  // must be unique in the suite.
  const char* name;
  int p;  // components of the PCA: min(n, p) = p
  int oldDimension;
  bool increaseDimension;
  // With the flag this is min(max(1, oldDimension), p), where 1 is the scree test's choice: old 3
  // gives 3 for p = 4 but 2 for p = 2, and old 0 gives 1. Without the flag it is 1.
  int expected;
};

class MStepDimensionFloor : public ::testing::TestWithParam<FloorCase> {};

TEST_P(MStepDimensionFloor, KeepsTheOldDimensionWhileComponentsExist) {
  const FloorCase& tc = GetParam();
  const int n = 30;
  std::mt19937 engine(33);
  const VectorXd direction = testsupport::randomMatrix(tc.p, 1, engine);
  const VectorXd t = testsupport::randomMatrix(n, 1, engine);
  // The small noise gives the other directions a little variance, so there are further components
  // for the floor to keep although the scree test drops them.
  const MatrixXd X = t * direction.transpose() + 1e-3 * testsupport::randomMatrix(n, tc.p, engine);
  Model model(X, MatrixXd::Identity(tc.p, tc.p), 1, 0.2);
  model.tik = MatrixXd::Ones(n, 1);

  // This first run confirms the premise of the cases: one component chosen out of p available.
  model.mStep(false);
  ASSERT_EQ(model.param.dimensions(0), 1) << "the scree test should keep one component";
  ASSERT_EQ(model.pca.values.size(), tc.p);
  // The M-step computes only the kept score columns.
  ASSERT_EQ(model.pca.scores.cols(), 1);

  // Stands in for the dimension of an earlier iteration. It has to be set after the first M-step,
  // which writes its own choice here.
  model.param.dimensions(0) = tc.oldDimension;
  model.mStep(tc.increaseDimension);
  EXPECT_EQ(model.param.dimensions(0), tc.expected);
  EXPECT_EQ(model.param.clusterScores[0].cols(), tc.expected);
  // Components kept only because of the floor need real moments too, not the zeros of unused
  // columns.
  for (int j = 0; j < tc.expected; ++j) EXPECT_GT(model.param.scoresVar(0, j), 0.0) << j;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MStepDimensionFloor,
    ::testing::Values(FloorCase{"enoughComponents", 4, 3, true, 3},
                      FloorCase{"exactlyTwoComponents", 2, 3, true, 2},
                      FloorCase{"afterResetTheChoiceIsFree", 4, 0, true, 1},
                      FloorCase{"withoutTheFlagTheScreeDecides", 4, 3, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MStep, NoCurvesGiveTheScreeErrorOfTheFirstCluster) {
  Model model(MatrixXd::Zero(0, 4), MatrixXd::Identity(4, 4), 2, 0.2);
  model.tik = MatrixXd::Zero(0, 2);
  EXPECT_THROW(model.mStep(false), std::runtime_error);
  EXPECT_EQ(model.param.proportions.size(), 2);
  // The width is min(n, p) = min(0, 4) = 0, while the proportions still have one entry per
  // cluster.
  EXPECT_EQ(model.param.scoresVar.cols(), 0);
  // No scree test is needed when the dimensions are given, and 0 is the one dimension a cluster
  // without weight accepts.
  EXPECT_NO_THROW(model.mStepFixedDimension(Eigen::VectorXi::Zero(2)));
}

TEST(MStepFixedDimension, KeepsTheGivenDimensionsIncludingZero) {
  const int n = 30, p = 6;
  std::mt19937 engine(34);
  Model model(testsupport::randomMatrix(n, p, engine), testsupport::randomGram(p, engine), 3, 0.2);
  model.tik = softTik(n, 3, 4);
  VectorXi dims(3);
  // The 0 sits between two positive dimensions, so the cluster after it must still be computed.
  dims << 2, 0, 4;
  model.mStepFixedDimension(dims);
  EXPECT_EQ(model.param.dimensions, dims);
  EXPECT_EQ(model.param.scoresMean.row(1).cwiseAbs().sum(), 0.0);
  EXPECT_EQ(model.param.scoresVar.row(1).cwiseAbs().sum(), 0.0);
  // A cluster of dimension 0 keeps an n x 0 score matrix, not an empty 0 x 0 one.
  EXPECT_EQ(model.param.clusterScores[1].rows(), n);
  EXPECT_EQ(model.param.clusterScores[1].cols(), 0);
  for (int k : {0, 2}) {
    EXPECT_EQ(model.param.clusterScores[k].cols(), dims(k));
    for (int j = 0; j < p; ++j)
      EXPECT_EQ(model.param.scoresVar(k, j) > 0.0, j < dims(k)) << k << "," << j;
  }
}

TEST(MStep, MomentsAreKByMinOfCurvesAndBasis) {
  // Both shapes give 5 columns, once limited by the curves and once by the basis.
  for (const auto& [n, p] : {std::pair{5, 8}, std::pair{8, 5}}) {
    std::mt19937 engine(35);
    Model model(testsupport::randomMatrix(n, p, engine), testsupport::randomGram(p, engine), 3, 0.2);
    model.tik = softTik(n, 3, 5);
    model.mStep(false);
    EXPECT_EQ(model.param.scoresMean.rows(), 3);
    EXPECT_EQ(model.param.scoresMean.cols(), std::min(n, p));
    EXPECT_EQ(model.param.scoresVar.rows(), 3);
    EXPECT_EQ(model.param.scoresVar.cols(), std::min(n, p));
    // Keeping a single dimension per cluster must not narrow the moment matrices.
    model.mStepFixedDimension(VectorXi::Ones(3));
    EXPECT_EQ(model.param.scoresVar.cols(), std::min(n, p));
  }
}

// Dimensions the data model cannot hold are refused with a message that
// says what is wrong; a cluster with no weight accepts only 0.
struct FixedCase {
  const char* name;
  std::vector<int> dims;
  // Takes all weight from cluster index 1 after the posteriors are drawn.
  bool zeroMiddleColumn;
  const char* messagePart;  // nullptr: accepted
};

class MStepFixedDimensionLimits : public ::testing::TestWithParam<FixedCase> {};

TEST_P(MStepFixedDimensionLimits, RefusesWhatDoesNotFit) {
  const FixedCase& tc = GetParam();
  const int n = 30, p = 6;
  std::mt19937 engine(36);
  Model model(testsupport::randomMatrix(n, p, engine), testsupport::randomGram(p, engine), 3, 0.2);
  model.tik = softTik(n, 3, 6);
  if (tc.zeroMiddleColumn) model.tik.col(1).setZero();
  // Takes its length from the case, not from the number of clusters, so that a wrong length
  // reaches the model.
  const VectorXi dims = Eigen::Map<const VectorXi>(tc.dims.data(), tc.dims.size());
  if (tc.messagePart == nullptr) {
    EXPECT_NO_THROW(model.mStepFixedDimension(dims));
    EXPECT_EQ(model.param.dimensions, dims);
    return;
  }
  EXPECT_THROW(model.mStepFixedDimension(dims), std::invalid_argument);
  // A second call fetches the text, since EXPECT_THROW checks just the type; the refusal must
  // therefore repeat on the same model.
  const std::string message = messageOf([&] { model.mStepFixedDimension(dims); });
  EXPECT_NE(message.find(tc.messagePart), std::string::npos) << message;
}

// The limit is min(30, 6) = 6 components, so 6 is accepted and 7 refused. Without weight the limit
// falls to 0, so even 1 is refused.
const FixedCase fixedCases[] = {FixedCase{"tooFewEntries", {2, 0}, false, "one per cluster"},
                      FixedCase{"tooManyEntries", {2, 0, 1, 1}, false, "one per cluster"},
                      FixedCase{"negativeEntry", {2, -1, 1}, false, "cluster 2"},
                      FixedCase{"moreThanTheComponents", {2, 0, 7}, false, "only 6"},
                      FixedCase{"allTheComponents", {6, 0, 6}, false, nullptr},
                      FixedCase{"weightlessClusterWithZero", {2, 0, 2}, true, nullptr},
                      FixedCase{"weightlessClusterWithOne", {2, 1, 2}, true, "only 0"}};

INSTANTIATE_TEST_SUITE_P(Cases, MStepFixedDimensionLimits, ::testing::ValuesIn(fixedCases),
                         [](const auto& info) { return std::string(info.param.name); });
