#include "estimation/SimpleStrategy.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "model/rules/InputContract.h"

Eigen::MatrixXd ExtraStart::tik(int K) const {
  if (!isPartition()) return posteriors;
  Eigen::MatrixXd out = Eigen::MatrixXd::Zero(labels.size(), K);
  for (Eigen::Index i = 0; i < labels.size(); ++i) out(i, labels(i) - 1) = 1.0;
  return out;
}

StoppingRule SimpleStrategy::stoppingRule() const { return StoppingRule{epsilon, relativeTolerance}; }

bool SimpleStrategy::converged(double current, double previous) const {
  return stoppingRule().ends(current, previous);
}

double SimpleStrategy::stateScore(IModel& model) const {
  if (!penalisedComparison) return model.loglikelihood;
  model.computeBic();
  return model.bic;
}

template <class Step>
void SimpleStrategy::runIterations(int nbIteration, Step step, bool choosesDimensions, bool withCriteria) {
  IModel* model = algo->model;
  double best = carriesBest ? carriedBest : stateScore(*model);
  carriesBest = false;
  // The paths grow with the iterations made: a limit meant as "until
  // convergence" (up to INT_MAX, whose + 1 is not an int) must not reserve
  // its worst case.
  const Eigen::Index limit = static_cast<Eigen::Index>(nbIteration) + 1;
  Eigen::Index capacity = std::min<Eigen::Index>(limit, 64);
  loglikTotal.resize(capacity);
  loglikTotal(0) = model->loglikelihood;
  dimTotal.resize(model->K, capacity);
  dimTotal.col(0) = model->param.dimensions;

  Eigen::Index i = 1;
  Eigen::Index count = 1;
  double previous = model->loglikelihood;
  bool storedThisRun = false;
  int sinceBest = 0;
  bool frozen = false;
  Eigen::VectorXi frozenDimensions;
  for (;;) {
    if (interruptHook) interruptHook();
    if (frozen)
      algo->iterateFixedDimension(frozenDimensions);
    else
      step();
    model = algo->model;
    if (i >= capacity) {
      capacity = std::min<Eigen::Index>(limit, 2 * capacity);
      loglikTotal.conservativeResize(capacity);
      dimTotal.conservativeResize(model->K, capacity);
    }
    loglikTotal(i) = model->loglikelihood;
    dimTotal.col(i) = model->param.dimensions;

    const double current = model->loglikelihood;
    const double score = stateScore(*model);
    if (score > best) {
      bestModel->copyFitState(*model);
      hasBest = true;
      storedThisRun = true;
      best = score;
      sinceBest = 0;
    } else {
      ++sinceBest;
    }
    count = i + 1;
    if (converged(current, previous)) {
      stopReason = stoppingRule().reason(current, previous);
      break;
    }
    if (!(count <= nbIteration)) {
      stopReason = StopReason::iterationLimit;
      break;
    }
    ++i;
    if (model->empty) {
      stopReason = StopReason::emptyCluster;
      break;
    }
    previous = current;
    if (choosesDimensions && !frozen && stallIterations > 0 && storedThisRun &&
        sinceBest >= stallIterations) {
      model->copyFitState(*bestModel);
      frozenDimensions = model->param.dimensions;
      frozen = true;
      previous = model->loglikelihood;
    }
  }

  loglikTotal.conservativeResize(count);
  dimTotal.conservativeResize(model->K, count);

  // What the run's last M-step refused, before a stored state replaces it.
  lastRefusals = model->scoring ? model->scoring->refusedClusters() : std::vector<DegenerateCluster>();
  // With nothing stored yet, the store is an empty model: keep the working
  // state rather than overwrite the data with it.
  if (hasBest) model->copyFitState(*bestModel);
  if (!withCriteria) return;
  model->computeAic();
  model->computeBic();
  model->computeIcl();
}

void SimpleStrategy::run(bool increaseDimension, int nbIteration) {
  requirePositiveCount(nbIteration, "nbIteration");
  runIterations(nbIteration, [&] { algo->iterate(increaseDimension); }, true, true);
}

void SimpleStrategy::runFixedDimension(Eigen::VectorXi fixedDimension, int nbIteration) {
  requirePositiveCount(nbIteration, "nbIteration");
  runIterations(nbIteration, [&] { algo->iterateFixedDimension(fixedDimension); }, false, true);
}

void SimpleStrategy::init(bool increaseDimension, int nbIterInit, bool hard) {
  const int nbExtra = static_cast<int>(extraStarts.size());
  requireStartCount(nbInit, nbExtra > 0);
  requirePositiveCount(nbIterInit, "nbIterInit");
  // A start beats the ones before it only by storing its best state, which
  // the run leaves in the model and in bestModel: the best start's
  // posteriors are bestModel's at the end, with no copy of their own.
  bool found = false;
  for (int start = 0; start < nbInit + nbExtra; ++start) {
    IModel* model = algo->model;
    const double before = stateScore(*model);
    // Otherwise, with increaseDimension, the dimensions reached by earlier
    // starts are floors for this one, and they only ever grow.
    if (freshDimensionsPerStart) model->resetDimensions();
    if (start >= nbInit)
      model->setTik(extraStarts[start - nbInit].tik(model->K));
    else if (hard)
      model->initRandomPartition();
    else
      model->initRandomTik();
    carriesBest = true;
    carriedBest = before;
    // A start's run is scored by its L or BIC alone: its AIC and ICL (a pass
    // over the n x K posteriors) would never be read.
    runIterations(nbIterInit, [&] { algo->iterate(increaseDimension); }, true, false);
    model = algo->model;
    if (stateScore(*model) > before) found = true;
  }
  if (!found)
    throw NoFiniteStart(
        "no random start gave a finite log-likelihood: check the data for duplicated or "
        "constant curves (a cluster of identical curves has zero variance), or try fewer "
        "clusters or more starts (nbInit)");
  IModel* model = algo->model;
  model->setTik(bestModel->tik);
  model->resetLoglikelihood();
  model->resetDimensions();
}
