// One EM iteration on real data.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "TestSupport.h"
#include "estimation/EMAlgo.h"
#include "model/mixture/Model.h"

using Eigen::MatrixXd;
using Eigen::VectorXi;

// Two iterations with fixed dimensions 2 and 3 must leave both model.param.dimensions and the
// caller's vector at those values. The second pass starts from the state the first one left, so a
// dimension changed along the way would show there. Cluster 2 ends with three score columns.
TEST(EMAlgo, FixedDimensionsStayTheCallersAcrossIterations) {
  std::mt19937 engine(81);
  MatrixXd X = testsupport::randomMatrix(40, 5, engine);
  X.topRows(20).array() += 2.0;
  testsupport::SeededSource source(81);
  Model model(X, testsupport::randomGram(5, engine), 2, 0.2);
  model.randomSource = &source;
  model.initRandomTik();
  EMAlgo algo(&model);

  const VectorXi dims = (VectorXi(2) << 2, 3).finished();
  algo.iterateFixedDimension(dims);
  EXPECT_EQ(model.param.dimensions, dims);
  algo.iterateFixedDimension(dims);
  EXPECT_EQ(model.param.dimensions, dims);
  EXPECT_EQ(dims, (VectorXi(2) << 2, 3).finished());
  EXPECT_EQ(model.param.clusterScores[1].cols(), 3);
  EXPECT_TRUE(std::isfinite(model.loglikelihood));
}
