// The strategy's bookkeeping, driven by a scripted algorithm: every iteration
// sets the model's log-likelihood, empty flag and dimensions from a script,
// so the paths, the stopping rules and the restored state can be checked
// against hand-written expectations.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "estimation/SimpleStrategy.h"
#include "model/mixture/Model.h"

using Eigen::MatrixXd;
using Eigen::VectorXd;
using Eigen::VectorXi;

namespace {

// The log-likelihood of a model that has not been iterated yet, and so the first entry of a path
// that starts from one.
const double negInf = -std::numeric_limits<double>::infinity();

struct Step {
  double loglik;
  bool empty = false;
};

// Iteration c (1-based, counted over the algorithm's life) gives the model
// dimensions (c, 10 c), so the dimensions identify the iteration a state
// came from.
class ScriptedAlgo : public IAlgo {
public:
  ScriptedAlgo(IModel* model, std::vector<Step> script) : IAlgo(model), script(std::move(script)) {}

  void iterate(bool increaseDimension) override {
    increaseFlags.push_back(increaseDimension);
    // An empty vector stands for no fixed dimensions, and apply then writes those that identify
    // the iteration.
    apply(VectorXi());
  }
  void iterateFixedDimension(VectorXi dimensions) override {
    fixedArguments.push_back(dimensions);
    apply(dimensions);
  }

  static VectorXi dimsOfIteration(int c) { return (VectorXi(2) << c, 10 * c).finished(); }

  std::vector<Step> script;
  int calls = 0;
  std::vector<MatrixXd> startingTik;  // tik each iteration started from
  std::vector<bool> increaseFlags;
  std::vector<VectorXi> fixedArguments;

private:
  void apply(const VectorXi& fixed) {
    // An iteration past the end of the script is an error of the test, reported here instead of
    // reading beyond the vector.
    if (calls >= static_cast<int>(script.size())) throw std::logic_error("script exhausted");
    // The counter moves on before the dimensions are set, so the first call reads script[0] and
    // writes (1, 10).
    const Step& step = script[calls++];
    // Recorded before anything is changed. The scripted steps never write tik, so this shows what
    // each start was given.
    startingTik.push_back(model->tik);
    model->loglikelihood = step.loglik;
    // The flag is only raised and never cleared here, so a model that was empty before the run
    // stays empty.
    if (step.empty) model->empty = true;
    model->param.dimensions = fixed.size() > 0 ? fixed : dimsOfIteration(calls);
  }
};

// The map only views the parameter's memory, but the return type makes a copy of it before that
// memory is released.
VectorXd pathOf(std::vector<double> values) {
  return Eigen::Map<const VectorXd>(values.data(), values.size());
}

// A K = 2 model of 6 curves with a valid hard tik and zik, so that the
// criteria can be computed on whatever state is restored.
class ScriptedStrategy : public ::testing::Test {
protected:
  ScriptedStrategy() {
    std::mt19937 engine(71);
    model = Model(testsupport::randomMatrix(6, 2, engine), MatrixXd::Identity(2, 2), 2, 0.2);
    // The model keeps a plain pointer to the fixture's source, which therefore has to stay alive
    // as long as the model draws from it.
    model.randomSource = &source;
    model.tik = MatrixXd::Zero(6, 2);
    // Curves alternate between the clusters, three in each, so neither one is empty and each row
    // is one-hot.
    for (int i = 0; i < 6; ++i) model.tik(i, i % 2) = 1.0;
    model.zik = model.tik.cast<int>();
  }

  // The strategy works through pointers to the algorithm and to the fixture's store, so the
  // algorithm must outlive it. Two strategies made in one test share the same store.
  SimpleStrategy strategyWith(ScriptedAlgo& algo, double epsilon, int nbInit = 1) {
    return SimpleStrategy(&algo, &best, epsilon, nbInit);
  }

  // Declared before the model, so it is destroyed after the model that points to it.
  testsupport::SeededSource source{72};
  Model model;
  // Default-constructed with K = 0, which is how a test sees that no state was ever stored.
  Model best;
};

}  // namespace

// Stopping rules and the shapes of the paths.
struct StopCase {
  const char* name;
  double epsilon;
  int nbIteration;
  std::vector<Step> script;
  bool startEmpty;
  int nbIterations;  // performed
};

class StrategyStops : public ScriptedStrategy, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StrategyStops, AfterTheRightIteration) {
  const StopCase& tc = GetParam();
  model.empty = tc.startEmpty;
  model.param.dimensions << 4, 5;
  ScriptedAlgo algo(&model, tc.script);
  SimpleStrategy strategy = strategyWith(algo, tc.epsilon);
  strategy.run(false, tc.nbIteration);

  EXPECT_EQ(algo.calls, tc.nbIterations);
  // A path has one entry more than there are iterations: entry 0 is the value before the run, and
  // column 0 of dimTotal likewise holds the starting dimensions (4, 5).
  std::vector<double> expectedPath = {negInf};
  for (int c = 0; c < tc.nbIterations; ++c) expectedPath.push_back(tc.script[c].loglik);
  EXPECT_EQ(strategy.loglikTotal, pathOf(expectedPath));
  ASSERT_EQ(strategy.dimTotal.rows(), 2);
  ASSERT_EQ(strategy.dimTotal.cols(), tc.nbIterations + 1);
  EXPECT_EQ(VectorXi(strategy.dimTotal.col(0)), (VectorXi(2) << 4, 5).finished());
  for (int c = 1; c <= tc.nbIterations; ++c)
    EXPECT_EQ(VectorXi(strategy.dimTotal.col(c)), ScriptedAlgo::dimsOfIteration(c)) << c;
}

// Each script has one step more than should be performed, so a late stop shows as a wrong count.
// From -8 to -7.6 the change is 0.4 <= 0.5, which stops. Two values of -infinity differ by NaN,
// which no comparison with epsilon accepts, so they need a test of their own; a fresh model
// already supplies the first of them.
const StopCase stopCases[] = {
    {"negativeEpsilonRunsToTheLimit", -1.0, 4, {{-5}, {-5}, {-5}, {-5}, {-5}}, false, 4},
    {"zeroEpsilonStopsOnTwoEqualValues", 0.0, 10, {{-10}, {-8}, {-8}, {-7}}, false, 3},
    {"zeroEpsilonGoesOnForTheSmallestChange", 0.0, 4,
     {{-10}, {-8}, {-8 + 1e-12}, {-8 + 2e-12}, {-1}}, false, 4},
    {"changeBelowEpsilonStops", 0.5, 10, {{-10}, {-8}, {-7.6}, {-7}}, false, 3},
    {"changeEqualToEpsilonStops", 0.5, 10, {{-10}, {-9.5}, {-9}}, false, 2},
    {"twoMinusInfinitiesStopEvenWithNegativeEpsilon", -1.0, 10,
     {{-10}, {negInf}, {negInf}, {-3}}, false, 3},
    {"firstIterationAtMinusInfinityStops", -1.0, 10, {{negInf}, {-3}}, false, 1},
    {"oneIterationGivesTwoEntries", -1.0, 1, {{-10}, {-9}}, false, 1},
    {"emptyStopsAfterThatIteration", -1.0, 10, {{-10}, {-9, true}, {-8}}, false, 2},
    {"emptyAtTheFirstIteration", -1.0, 10, {{-10, true}, {-8}}, false, 1},
    {"alreadyEmptyStopsAfterOneIteration", -1.0, 10, {{-10}, {-8}}, true, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, StrategyStops, ::testing::ValuesIn(stopCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedStrategy, LongRunsKeepTheWholePath) {
  std::vector<Step> script;
  // The values rise at every step, so the last one, -850, is also the best and is what the model
  // must end with.
  for (int c = 1; c <= 150; ++c) script.push_back({-1000.0 + c});
  ScriptedAlgo algo(&model, script);
  SimpleStrategy strategy = strategyWith(algo, -1.0);
  strategy.run(false, 150);
  ASSERT_EQ(strategy.loglikTotal.size(), 151);
  ASSERT_EQ(strategy.dimTotal.cols(), 151);
  for (int c = 1; c <= 150; ++c) {
    EXPECT_EQ(strategy.loglikTotal(c), -1000.0 + c) << c;
    EXPECT_EQ(VectorXi(strategy.dimTotal.col(c)), ScriptedAlgo::dimsOfIteration(c)) << c;
  }
  EXPECT_EQ(model.loglikelihood, -850.0);
}

TEST_F(ScriptedStrategy, RestoresTheBestStateAndItsCriteria) {
  // The path decreases after its maximum at iteration 2.
  ScriptedAlgo algo(&model, {{-10}, {-3}, {-4}, {-6}});
  SimpleStrategy strategy = strategyWith(algo, -1.0);
  strategy.run(true, 4);
  EXPECT_EQ(strategy.loglikTotal, pathOf({negInf, -10, -3, -4, -6}));
  EXPECT_EQ(model.loglikelihood, strategy.loglikTotal.maxCoeff());
  EXPECT_EQ(model.param.dimensions, ScriptedAlgo::dimsOfIteration(2));
  EXPECT_EQ(best.loglikelihood, -3.0);
  // The restored dimensions (2, 20) and 1 more make 23, so the AIC is 2 * (-3 - 23) = -52.
  // Criteria computed before the restoration would use the (4, 40) of the last iteration instead.
  const int nu = 2 + 20 + 1;
  EXPECT_DOUBLE_EQ(model.aic, 2.0 * (-3.0 - nu));
  EXPECT_DOUBLE_EQ(model.bic, 2.0 * -3.0 - nu * std::log(6.0));
  EXPECT_DOUBLE_EQ(model.icl, model.bic);  // the tik is one-hot
  EXPECT_EQ(algo.increaseFlags, std::vector<bool>(4, true));
}

// Only a strictly larger value replaces the stored state: the dimensions must be (2, 20) from the
// first -5, not (3, 30) from the second.
TEST_F(ScriptedStrategy, TiesKeepTheEarlierState) {
  ScriptedAlgo algo(&model, {{-10}, {-5}, {-5}, {-7}});
  SimpleStrategy strategy = strategyWith(algo, -1.0);
  strategy.run(false, 4);
  EXPECT_EQ(model.loglikelihood, -5.0);
  EXPECT_EQ(model.param.dimensions, ScriptedAlgo::dimsOfIteration(2));
}

TEST_F(ScriptedStrategy, ALaterRunThatNeverImprovesPutsBackTheEarlierBest) {
  ScriptedAlgo algo(&model, {{-5}, {-5}, {-7}, {-6}});
  SimpleStrategy strategy = strategyWith(algo, 0.0);
  strategy.run(false, 5);  // -5, then -5 again: converged
  ASSERT_EQ(model.loglikelihood, -5.0);
  strategy.run(false, 2);  // starts from -5 and meets only worse values
  // The path of a second run begins with the model's current -5 and not with -infinity. The script
  // also goes on from its third step, since the algorithm counts calls over both runs.
  EXPECT_EQ(strategy.loglikTotal, pathOf({-5, -7, -6}));
  EXPECT_EQ(model.loglikelihood, -5.0);
  // The state comes from iteration 1 of the first run, so the store has to survive from one run to
  // the next.
  EXPECT_EQ(model.param.dimensions, ScriptedAlgo::dimsOfIteration(1));
}

TEST_F(ScriptedStrategy, WithNothingStoredTheWorkingModelStays) {
  // No iteration beats the starting -infinity, so the store is never written;
  // the working model keeps its data instead of taking the empty store's.
  const MatrixXd coefs = model.coefs;
  // One step is enough: -infinity after the starting -infinity ends the run at once, although the
  // limit is 3.
  ScriptedAlgo algo(&model, {{negInf}});
  SimpleStrategy strategy = strategyWith(algo, -1.0);
  strategy.run(false, 3);
  EXPECT_EQ(best.K, 0);
  EXPECT_EQ(model.K, 2);
  EXPECT_EQ(model.coefs, coefs);
  EXPECT_EQ(model.tik.rows(), 6);
  EXPECT_EQ(model.param.dimensions, ScriptedAlgo::dimsOfIteration(1));
  // The criteria are still computed when nothing is restored, and they follow the log-likelihood
  // to -infinity.
  EXPECT_EQ(model.bic, negInf);
  EXPECT_EQ(model.icl, negInf);
}

TEST_F(ScriptedStrategy, FixedDimensionsReachEveryIteration) {
  ScriptedAlgo algo(&model, {{-10}, {-9}, {-8}});
  SimpleStrategy strategy = strategyWith(algo, -1.0);
  // No iteration would write (3, 1) by itself, since the scripted dimensions have the form (c, 10
  // c), so finding it proves that the argument was passed on.
  const VectorXi fixed = (VectorXi(2) << 3, 1).finished();
  strategy.runFixedDimension(fixed, 3);
  ASSERT_EQ(algo.fixedArguments.size(), 3u);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(algo.fixedArguments[c], fixed);
    EXPECT_EQ(VectorXi(strategy.dimTotal.col(c + 1)), fixed);
  }
  EXPECT_EQ(model.param.dimensions, fixed);
  EXPECT_EQ(model.loglikelihood, -8.0);
}

TEST_F(ScriptedStrategy, IterationLimitBelowOneIsRefused) {
  ScriptedAlgo algo(&model, {{-10}});
  SimpleStrategy strategy = strategyWith(algo, -1.0);
  EXPECT_THROW(strategy.run(false, 0), std::invalid_argument);
  EXPECT_THROW(strategy.runFixedDimension(VectorXi::Ones(2), -1), std::invalid_argument);
  // Both limits must be refused before the algorithm is touched.
  EXPECT_EQ(algo.calls, 0);
}

// Initialisation: three starts of two iterations each. Start 2 reaches the
// best value (-12); start 3 only ties it, so start 2's tik is kept.
class StrategyInit : public ScriptedStrategy, public ::testing::WithParamInterface<bool> {};

TEST_P(StrategyInit, KeepsTheBestStartsTik) {
  const bool hard = GetParam();
  // Two steps per start: the starts reach -15, -12 and -12, the last two at iterations 3 and 6.
  ScriptedAlgo algo(&model, {{-20}, {-15}, {-12}, {-14}, {-13}, {-12}});
  SimpleStrategy strategy = strategyWith(algo, -1.0, 3);
  strategy.init(true, 2, hard);

  ASSERT_EQ(algo.calls, 6);
  // Index 2 is the third iteration, the first one of start 2, so this is the tik that start was
  // drawn with.
  const MatrixXd startTwo = algo.startingTik[2];
  // If starts 2 and 3 had the same tik, the checks below could not tell which of them was kept.
  ASSERT_NE(startTwo, algo.startingTik[4]) << "the starts should differ";
  EXPECT_EQ(algo.startingTik[2], algo.startingTik[3]);  // the scripted steps leave tik alone
  EXPECT_EQ(model.tik, startTwo);
  // Only the chosen tik is handed on: the working model's log-likelihood and dimensions are reset,
  // while the store keeps the -12 state with its dimensions (3, 30).
  EXPECT_EQ(model.loglikelihood, negInf);
  EXPECT_EQ(model.param.dimensions, VectorXi::Zero(2));
  EXPECT_EQ(best.loglikelihood, -12.0);
  EXPECT_EQ(best.param.dimensions, ScriptedAlgo::dimsOfIteration(3));  // not the tie at 6
  EXPECT_EQ(algo.increaseFlags, std::vector<bool>(6, true));
  for (int i = 0; i < startTwo.rows(); ++i) {
    EXPECT_NEAR(startTwo.row(i).sum(), 1.0, 1e-15);
    if (hard) {
      EXPECT_EQ(startTwo.row(i).maxCoeff(), 1.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, StrategyInit, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "partition" : "simplex"; });

TEST_F(ScriptedStrategy, InitWithoutAUsableStartIsAnError) {
  ScriptedAlgo algo(&model, {{negInf}, {negInf}});
  SimpleStrategy strategy = strategyWith(algo, -1.0, 2);
  try {
    strategy.init(false, 5, true);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no random start gave a finite log-likelihood"),
              std::string::npos)
        << e.what();
  }
  // Each start ends after its first -infinity, so two starts use two iterations although five are
  // allowed for each.
  EXPECT_EQ(algo.calls, 2);

  // With no random start and no extra start there is nothing to choose from, which is refused as a
  // wrong argument rather than as a failed search.
  SimpleStrategy none = strategyWith(algo, -1.0, 0);
  EXPECT_THROW(none.init(false, 5, true), std::invalid_argument);
}

TEST_F(ScriptedStrategy, InterruptHookRunsBeforeEveryIteration) {
  // With epsilon 0 each start ends on its repeated value, -9 and then -19, after three iterations;
  // the limit of 10 is never reached.
  ScriptedAlgo algo(&model, {{-10}, {-9}, {-9}, {-20}, {-19}, {-19}});
  SimpleStrategy strategy = strategyWith(algo, 0.0, 2);
  std::vector<int> callsSeen;
  strategy.interruptHook = [&] { callsSeen.push_back(algo.calls); };
  strategy.init(false, 10, true);
  // The hook sees the number of iterations already done. Beginning at 0 and ending at 5 shows that
  // it runs before each of the six and not once more after the last.
  EXPECT_EQ(callsSeen, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(ScriptedStrategy, AnExceptionFromTheHookStopsTheRun) {
  // Not derived from std::exception, so the test also shows that a type unknown to the strategy
  // passes through unchanged.
  struct Interrupted {};
  ScriptedAlgo algo(&model, {{-10}, {-9}, {-8}, {-7}, {-6}});
  SimpleStrategy strategy = strategyWith(algo, -1.0);
  int hookCalls = 0;
  strategy.interruptHook = [&] {
    // The third call comes before iteration 3, so exactly two iterations have been done when the
    // run ends.
    if (++hookCalls == 3) throw Interrupted{};
  };
  EXPECT_THROW(strategy.run(false, 5), Interrupted);
  EXPECT_EQ(algo.calls, 2);
  // The store is written as the run goes along, so the best state so far is there even though the
  // run never finished.
  EXPECT_EQ(best.loglikelihood, -9.0);
}

// The relative stopping rule: |L_t - L_{t-1}| <= epsilon |L_t|.
struct RelativeCase {
  const char* name;
  bool relative;
  double epsilon;
  std::vector<Step> script;
  int nbIterations;  // performed, of at most 10
};

class RelativeStops : public ScriptedStrategy, public ::testing::WithParamInterface<RelativeCase> {};

TEST_P(RelativeStops, AfterTheRightIteration) {
  const RelativeCase& tc = GetParam();
  ScriptedAlgo algo(&model, tc.script);
  SimpleStrategy strategy = strategyWith(algo, tc.epsilon);
  // The tests that leave this alone use the absolute rule: under the relative one,
  // changeBelowEpsilonStops would end at iteration 2, since 2 <= 0.5 * 8.
  strategy.relativeTolerance = tc.relative;
  strategy.run(false, 10);
  EXPECT_EQ(algo.calls, tc.nbIterations);
}

// At L_t = 0 the relative bound is 0, so the step from -1e-9 to 0 goes on and only the repeated 0
// stops the run.
const RelativeCase relativeCases[] = {
    // 500 <= 1e-3 * 999500: stops where the absolute rule goes on
    {"relativeStopsOnASmallShareOfALargeValue", true, 1e-3, {{-1e6}, {-999500}, {-999000}}, 2},
    {"absoluteGoesOn", false, 1e-3, {{-1e6}, {-999500}, {-999000}, {-999000}}, 4},
    // 0.5 > 1e-3 * 9.5: a small log-likelihood needs a small change
    {"relativeGoesOnOnALargeShareOfASmallValue", true, 1e-3, {{-10}, {-9.5}, {-9.5}}, 3},
    {"relativeAtZeroStopsOnlyOnNoChange", true, 1e-3, {{-1e-9}, {0}, {0}}, 3},
    {"relativeStopsOnTwoMinusInfinities", true, 1e-3, {{negInf}, {-3}}, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, RelativeStops, ::testing::ValuesIn(relativeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Extra starts run after the random ones, each from its own posteriors, in
// order; with nbInit = 0 they are the only starts.
TEST_F(ScriptedStrategy, EveryExtraStartRunsInOrderAndTheBestIsKept) {
  MatrixXd first = MatrixXd::Zero(6, 2), second = MatrixXd::Zero(6, 2);
  // All curves in cluster 0 for one start and all in cluster 1 for the other, so the two can be
  // told apart from each other at a glance.
  first.col(0).setOnes();
  second.col(1).setOnes();
  for (int nbInit : {1, 0}) {
    // one iteration per start; the second extra start is the best
    std::vector<Step> script = {{-9}, {-6}};
    // The random start uses up this first step, so the extra starts meet -9 and -6 in both passes
    // of the loop.
    if (nbInit == 1) script.insert(script.begin(), Step{-20});
    ScriptedAlgo algo(&model, script);
    // Empties the store between the passes. The -6 left by the first one would only be tied by the
    // second, and a tie does not replace the stored state.
    best = Model();
    SimpleStrategy strategy = strategyWith(algo, -1.0, nbInit);
    strategy.extraStarts = {first, second};
    strategy.init(false, 1, true);
    ASSERT_EQ(algo.calls, nbInit + 2) << "nbInit = " << nbInit;
    // With one iteration per start, the nbInit random starts fill the first entries, and the extra
    // starts follow in the order of the list.
    EXPECT_EQ(algo.startingTik[nbInit], first);
    EXPECT_EQ(algo.startingTik[nbInit + 1], second);
    EXPECT_EQ(model.tik, second);
    EXPECT_EQ(best.loglikelihood, -6.0);
  }
}

// With the dimensions chosen by a penalised likelihood, states are compared
// by BIC = 2 L - nu log n: the scripted iteration c holds dimensions (c, 10 c),
// so nu = 11 c + 1 (the eigenvector scoring's count) grows along the script
// and a later state of slightly larger L is worse.
TEST_F(ScriptedStrategy, PenalisedComparisonKeepsTheStateOfLargestBic) {
  for (bool penalised : {false, true}) {
    ScriptedAlgo algo(&model, {{-10}, {-9.5}});
    best = Model();
    SimpleStrategy strategy = strategyWith(algo, -1.0);
    strategy.penalisedComparison = penalised;
    model.loglikelihood = negInf;
    strategy.run(false, 2);
    const double bicOfFirst = 2 * -10.0 - 12 * std::log(6.0);
    if (penalised) {
      EXPECT_EQ(model.loglikelihood, -10.0);
      EXPECT_EQ(model.param.dimensions, ScriptedAlgo::dimsOfIteration(1));
      EXPECT_NEAR(model.bic, bicOfFirst, 1e-12);
    } else {
      EXPECT_EQ(model.loglikelihood, -9.5);
    }
  }
}

// A start replaces the best one when its BIC beats that of the best start's
// own state, not the BIC that state would have with the dimensions the new
// start resets to 0 (fewer parameters, a larger BIC).
TEST_F(ScriptedStrategy, PenalisedStartsAreComparedWithTheirOwnDimensions) {
  // start 1: L = -10, nu = 12, BIC = -41.5; start 2: L = 5.6, nu = 23, BIC = -30.0,
  // which beats -41.5 but not -21.8 (start 1's L with no dimension)
  ScriptedAlgo algo(&model, {{-10}, {5.6}});
  SimpleStrategy strategy = strategyWith(algo, -1.0, 2);
  strategy.penalisedComparison = true;
  strategy.freshDimensionsPerStart = true;
  strategy.init(false, 1, true);
  ASSERT_EQ(algo.calls, 2);
  EXPECT_EQ(model.tik, algo.startingTik[1]);
  EXPECT_EQ(best.loglikelihood, 5.6);

  // of two starts whose second gains less L than its parameters cost, the first
  ScriptedAlgo algo2(&model, {{-10}, {-9.9}});
  best = Model();
  model.loglikelihood = negInf;
  SimpleStrategy strategy2 = strategyWith(algo2, -1.0, 2);
  strategy2.penalisedComparison = true;
  strategy2.init(false, 1, true);
  EXPECT_EQ(model.tik, algo2.startingTik[0]);
  EXPECT_EQ(best.loglikelihood, -10.0);
}

// A run that chooses its dimensions and stops improving its best state goes
// back to that state and finishes with its dimensions fixed; a run at fixed
// dimensions, or with the rule off (0, the default), never does.
TEST_F(ScriptedStrategy, AStalledRunFinishesAtTheDimensionsOfItsBestState) {
  std::vector<Step> script = {{-10}, {-5}};
  for (int j = 0; j < 10; ++j) script.push_back({-6});
  script.push_back({-4});
  script.push_back({-4.5});
  for (int stall : {10, 0}) {
    ScriptedAlgo algo(&model, script);
    best = Model();
    model.loglikelihood = negInf;
    SimpleStrategy strategy = strategyWith(algo, -1.0);
    strategy.stallIterations = stall;
    strategy.run(false, 14);
    ASSERT_EQ(algo.calls, 14);
    if (stall > 0) {
      // iterations 13 and 14 at the dimensions of iteration 2, the best before them
      ASSERT_EQ(algo.fixedArguments.size(), 2u);
      for (const VectorXi& fixed : algo.fixedArguments)
        EXPECT_EQ(fixed, ScriptedAlgo::dimsOfIteration(2));
      EXPECT_EQ(algo.increaseFlags.size(), 12u);
    } else {
      EXPECT_TRUE(algo.fixedArguments.empty());
    }
    EXPECT_EQ(model.loglikelihood, -4.0);
  }
  // fixed dimensions from the start: nothing to freeze
  ScriptedAlgo fixedAlgo(&model, script);
  best = Model();
  model.loglikelihood = negInf;
  SimpleStrategy fixedRun = strategyWith(fixedAlgo, -1.0);
  fixedRun.stallIterations = 10;
  fixedRun.runFixedDimension(VectorXi::Ones(2), 14);
  EXPECT_EQ(fixedAlgo.fixedArguments.size(), 14u);
  for (const VectorXi& fixed : fixedAlgo.fixedArguments) EXPECT_EQ(fixed, VectorXi::Ones(2));
}
