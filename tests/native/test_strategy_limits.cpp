// Iteration limits far beyond the iterations a run makes: the paths must grow
// with the run, not be reserved for the limit (INT_MAX + 1 entries overflowed
// an int and corrupted the heap).

#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "TestSupport.h"
#include "estimation/SimpleStrategy.h"
#include "model/mixture/Model.h"

using Eigen::MatrixXd;
using Eigen::VectorXi;

namespace {

// Iteration c sets the log-likelihood to min(c, plateau) and the dimensions
// to (c, c + 1), so the run converges after plateau + 1 iterations.
class RisingAlgo : public IAlgo {
public:
  RisingAlgo(IModel* model, int plateau) : IAlgo(model), plateau(plateau) {}
  void iterate(bool) override { step(); }
  void iterateFixedDimension(VectorXi) override { step(); }
  int calls = 0;

private:
  void step() {
    ++calls;
    model->loglikelihood = calls < plateau ? calls : plateau;
    model->param.dimensions = (VectorXi(2) << calls, calls + 1).finished();
  }
  int plateau;
};

struct LimitCase {
  const char* name;
  int nbIteration;
  int plateau;
  int nbIterations;  // performed
};

class StrategyLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(StrategyLimits, PathsHoldEveryIterationAndNoMore) {
  const LimitCase& tc = GetParam();
  std::mt19937 engine(5);
  Model model(testsupport::randomMatrix(6, 2, engine), MatrixXd::Identity(2, 2), 2, 0.2);
  model.tik = MatrixXd::Constant(6, 2, 0.5);
  model.zik = Eigen::MatrixXi::Zero(6, 2);
  model.zik.col(0).setOnes();
  Model best;
  RisingAlgo algo(&model, tc.plateau);
  SimpleStrategy strategy(&algo, &best, 0.0, 1);

  strategy.run(false, tc.nbIteration);

  ASSERT_EQ(algo.calls, tc.nbIterations);
  ASSERT_EQ(strategy.loglikTotal.size(), tc.nbIterations + 1);
  ASSERT_EQ(strategy.dimTotal.rows(), 2);
  ASSERT_EQ(strategy.dimTotal.cols(), tc.nbIterations + 1);
  for (int c = 1; c <= tc.nbIterations; ++c) {
    EXPECT_EQ(strategy.loglikTotal(c), c < tc.plateau ? c : tc.plateau) << c;
    EXPECT_EQ(strategy.dimTotal(0, c), c) << c;
    EXPECT_EQ(strategy.dimTotal(1, c), c + 1) << c;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrategyLimits,
    ::testing::Values(LimitCase{"limitAtTheIntegerMaximum", INT_MAX, 300, 301},
                      LimitCase{"limitReachedAfterSeveralGrowths", 200, 1000, 200},
                      LimitCase{"limitOfOne", 1, 1000, 1}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

}  // namespace
