// Construction, copying and the small state operations of the model. The
// score array is owned by the model alone; the sanitizer build checks the
// copies below for double frees and leaks.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "TestSupport.h"
#include "model/mixture/Model.h"

using Eigen::MatrixXd;
using Eigen::VectorXi;

namespace {

const double negInf = -std::numeric_limits<double>::infinity();

// What the store of the best state keeps (see IModel::copyFitState).
void expectSameFitState(const IModel& a, const IModel& b) {
  ASSERT_EQ(a.K, b.K);
  EXPECT_EQ(a.param.proportions, b.param.proportions);
  EXPECT_EQ(a.param.scoresMean, b.param.scoresMean);
  EXPECT_EQ(a.param.scoresVar, b.param.scoresVar);
  EXPECT_EQ(a.param.dimensions, b.param.dimensions);
  EXPECT_EQ(a.pca.values, b.pca.values);
  EXPECT_EQ(a.tik, b.tik);
  EXPECT_EQ(a.thd, b.thd);
  EXPECT_EQ(a.loglikelihood, b.loglikelihood);
  EXPECT_EQ(a.aic, b.aic);
  EXPECT_EQ(a.bic, b.bic);
  EXPECT_EQ(a.icl, b.icl);
  EXPECT_EQ(a.cls, b.cls);
  EXPECT_EQ(a.zik, b.zik);
  EXPECT_EQ(a.empty, b.empty);
  EXPECT_EQ(a.randomSource, b.randomSource);
  EXPECT_EQ(a.scaleExponent, b.scaleExponent);
}

void expectSameState(const IModel& a, const IModel& b) {
  EXPECT_EQ(a.coefs, b.coefs);
  EXPECT_EQ(a.basisProd, b.basisProd);
  expectSameFitState(a, b);
  ASSERT_EQ(a.param.clusterScores == nullptr, b.param.clusterScores == nullptr);
  if (a.param.clusterScores != nullptr) {
    for (int k = 0; k < a.K; ++k)
      EXPECT_EQ(a.param.clusterScores[k], b.param.clusterScores[k]) << "cluster " << k;
  }
  EXPECT_EQ(a.pca.scores, b.pca.scores);
}

// A model after one full iteration, so that every field holds data.
class IteratedModel : public ::testing::Test {
protected:
  void SetUp() override {
    std::mt19937 engine(21);
    model = Model(testsupport::randomMatrix(24, 5, engine), testsupport::randomGram(5, engine), 3,
                  0.2);
    testsupport::startAndIterate(model, source);
    model.computeAic();
    model.computeIcl();
  }
  testsupport::SeededSource source{5};
  Model model;
};

}  // namespace

TEST(ModelState, ConstructionFromData) {
  std::mt19937 engine(1);
  const MatrixXd X = testsupport::randomMatrix(7, 4, engine);
  const MatrixXd W = testsupport::randomGram(4, engine);
  const Model model(X, W, 3, 0.15);
  EXPECT_EQ(model.coefs, X);
  EXPECT_EQ(model.basisProd, W);
  EXPECT_EQ(model.K, 3);
  EXPECT_EQ(model.thd, 0.15);
  EXPECT_EQ(model.param.dimensions, VectorXi::Zero(3));
  ASSERT_NE(model.param.clusterScores, nullptr);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(model.param.clusterScores[k].size(), 0);
  for (double c : {model.loglikelihood, model.aic, model.bic, model.icl}) EXPECT_EQ(c, negInf);
  EXPECT_FALSE(model.empty);
  EXPECT_EQ(model.tik.size(), 0);
  EXPECT_EQ(model.cls.size(), 0);
  EXPECT_EQ(model.zik.size(), 0);
  EXPECT_EQ(model.param.proportions.size(), 0);
  EXPECT_EQ(model.randomSource, nullptr);
}

TEST(ModelState, DefaultConstruction) {
  const Model model;
  EXPECT_EQ(model.K, 0);
  EXPECT_EQ(model.param.clusterScores, nullptr);
  EXPECT_EQ(model.thd, 0.0);
  EXPECT_EQ(model.coefs.size(), 0);
  EXPECT_EQ(model.param.dimensions.size(), 0);
  for (double c : {model.loglikelihood, model.aic, model.bic, model.icl}) EXPECT_EQ(c, negInf);
  EXPECT_FALSE(model.empty);
}

TEST_F(IteratedModel, SelfAssignmentChangesNothing) {
  const Model before = model;
  const MatrixXd* array = model.param.clusterScores;
  Model& alias = model;
  model = alias;
  IModel& base = model;
  base = alias;
  EXPECT_EQ(model.param.clusterScores, array);
  expectSameState(model, before);
}

TEST_F(IteratedModel, CopiesAreDeep) {
  // Copy construction, assignment over a model of another K, and over a
  // default-constructed store.
  model.scaleExponent = -300;
  std::mt19937 engine(2);
  Model assigned(testsupport::randomMatrix(4, 2, engine), MatrixXd::Identity(2, 2), 2, 0.5);
  assigned = model;
  Model store;
  store = model;
  Model constructed(model);
  for (Model* target : {&assigned, &store, &constructed}) {
    expectSameState(*target, model);
    ASSERT_NE(target->param.clusterScores, model.param.clusterScores);
    const MatrixXd sourceScores = model.param.clusterScores[0];
    ASSERT_GT(sourceScores.size(), 0);
    target->param.clusterScores[0](0, 0) += 1.0;
    target->tik(0, 0) += 1.0;
    EXPECT_EQ(model.param.clusterScores[0], sourceScores);
    EXPECT_NE(target->tik(0, 0), model.tik(0, 0));
  }
}

TEST_F(IteratedModel, AssignmentCarriesTheEmptyFlagBothWays) {
  Model flagged = model;
  flagged.empty = true;
  Model target = model;
  target = flagged;
  EXPECT_TRUE(target.empty);
  target = model;
  EXPECT_FALSE(target.empty);
}

TEST_F(IteratedModel, AssigningADefaultModelDropsTheArray) {
  Model target = model;
  target = Model();
  EXPECT_EQ(target.K, 0);
  EXPECT_EQ(target.param.clusterScores, nullptr);
  target = model;  // and a later assignment allocates again
  expectSameState(target, model);
}

TEST_F(IteratedModel, ParamCopiesDoNotOwnTheArray) {
  const MatrixXd scores0 = model.param.clusterScores[0];
  {
    const struct param copy = model.param;
    EXPECT_EQ(copy.clusterScores, model.param.clusterScores);
    EXPECT_EQ(copy.dimensions, model.param.dimensions);
  }
  auto* heapCopy = new struct param(model.param);
  delete heapCopy;
  // The model's array survived both copies' destruction (a double free or a
  // use after free shows under the sanitizer).
  EXPECT_EQ(model.param.clusterScores[0], scores0);
  model.param.clusterScores[2] = MatrixXd::Ones(3, 3);
}

TEST_F(IteratedModel, ResetsAndSetTik) {
  model.param.dimensions << 2, 1, 3;
  model.resetDimensions();
  EXPECT_EQ(model.param.dimensions, VectorXi::Zero(3));

  model.loglikelihood = std::numeric_limits<double>::quiet_NaN();
  model.resetLoglikelihood();
  EXPECT_EQ(model.loglikelihood, negInf);

  const MatrixXd newTik = MatrixXd::Constant(5, 3, 0.25);
  model.setTik(newTik);
  EXPECT_EQ(model.tik, newTik);
}

// The store of the best state: what a fit reports and restarts from, not
// the data or the per-curve scores, which the next M-step recomputes.
TEST_F(IteratedModel, TheFitStateStoreSharesTheCurvesAndLeavesOutTheScores) {
  Model store;
  store.copyFitState(model);
  EXPECT_EQ(store.coefs.data(), model.coefs.data());
  EXPECT_EQ(store.heldCoefs, model.heldCoefs);
  expectSameFitState(store, model);
  ASSERT_NE(store.param.clusterScores, nullptr);
  for (int k = 0; k < store.K; ++k) EXPECT_EQ(store.param.clusterScores[k].size(), 0) << k;
  EXPECT_EQ(store.pca.scores.size(), 0);

  // Restoring into the working model brings the state back, and the copies
  // do not alias.
  Model working = model;
  working.tik.setZero();
  working.loglikelihood = 0.0;
  working.copyFitState(store);
  EXPECT_EQ(working.tik, model.tik);
  EXPECT_EQ(working.loglikelihood, model.loglikelihood);
  working.tik(0, 0) += 1.0;
  EXPECT_EQ(store.tik, model.tik);
}

TEST(ModelState, AViewOfTheCallersCurvesIsNotCopied) {
  std::mt19937 engine(8);
  const MatrixXd X = testsupport::randomMatrix(9, 3, engine);
  const Model view(Eigen::Map<const MatrixXd>(X.data(), 9, 3), MatrixXd::Identity(3, 3), 2, 0.2);
  EXPECT_EQ(view.coefs.data(), X.data());
  EXPECT_EQ(view.heldCoefs, nullptr);
  Model copy = view;
  EXPECT_EQ(copy.coefs.data(), X.data());
  // The eigenvector scoring's PCA reads a matrix the model holds.
  copy.tik = MatrixXd::Constant(9, 2, 0.5);
  EXPECT_THROW(copy.mStep(false), std::logic_error);
  const Model held(X, MatrixXd::Identity(3, 3), 2, 0.2);
  EXPECT_NE(held.coefs.data(), X.data());
  EXPECT_EQ(held.coefs, X);
}
