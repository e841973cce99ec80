#ifndef CORVALANE_TEST_SUPPORT_H
#define CORVALANE_TEST_SUPPORT_H

// Shared fixtures of the native tests: seeded random data, a scripted random
// source, and comparisons up to sign.

#include <Eigen/Dense>
#include <cstdint>
#include <random>
#include <vector>

#include "model/starts/IRandomSource.h"
#include "model/mixture/Model.h"
#include "model/kernels/RowBlocks.h"

namespace testsupport {

// Replays a fixed list of draws, cyclically.
class ScriptedSource : public IRandomSource {
public:
  explicit ScriptedSource(std::vector<int> draws) : draws_(std::move(draws)) {}
  int draw() override {
    ++nbDraws;
    const int r = draws_[position_];
    position_ = (position_ + 1) % draws_.size();
    return r;
  }
  int nbDraws = 0;

private:
  std::vector<int> draws_;
  size_t position_ = 0;
};

// Deterministic uniform draws on 0..randMax from a fixed seed.
class SeededSource : public IRandomSource {
public:
  explicit SeededSource(std::uint32_t seed) : engine_(seed) {}
  int draw() override { return static_cast<int>(engine_() % (randMax + 1u)); }

private:
  std::mt19937 engine_;
};

// While alive, every pass shares its blocks among the threads it is given,
// however few its rows, so that small data test the thread-count invariance.
class ThreadsOnSmallPasses {
public:
  ThreadsOnSmallPasses() : previous_(rowblocks::setMinRowsPerThread(1)) {}
  ~ThreadsOnSmallPasses() { rowblocks::setMinRowsPerThread(previous_); }
  ThreadsOnSmallPasses(const ThreadsOnSmallPasses&) = delete;
  ThreadsOnSmallPasses& operator=(const ThreadsOnSmallPasses&) = delete;

private:
  Eigen::Index previous_;
};

inline Eigen::MatrixXd randomMatrix(int rows, int cols, std::mt19937& engine) {
  std::normal_distribution<double> normal;
  Eigen::MatrixXd m(rows, cols);
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) m(i, j) = normal(engine);
  return m;
}

// A random symmetric positive definite Gram matrix.
inline Eigen::MatrixXd randomGram(int p, std::mt19937& engine) {
  const Eigen::MatrixXd f = randomMatrix(p, p, engine);
  return f * f.transpose() / p + 0.1 * Eigen::MatrixXd::Identity(p, p);
}

// Largest |a - b| over entries after flipping b's sign to match a.
inline double distanceUpToSign(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
  return std::min((a - b).cwiseAbs().maxCoeff(), (a + b).cwiseAbs().maxCoeff());
}

// A soft random start followed by `iterations` EM iterations (one: every
// field of the model holds data).
inline void startAndIterate(Model& model, IRandomSource& source, int iterations = 1) {
  model.randomSource = &source;
  model.initRandomTik();
  for (int it = 0; it < iterations; ++it) {
    model.mStep(false);
    model.eStep();
    model.mapClassification();
    model.computeLoglikelihood();
  }
}

}  // namespace testsupport

#endif
