#ifndef CORVALANE_SIMPLESTRATEGY_H
#define CORVALANE_SIMPLESTRATEGY_H

#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "estimation/IStrategy.h"
#include "model/rules/Degenerate.h"
#include "model/mixture/Model.h"
#include "model/rules/StoppingRule.h"

// No start of init() reached a finite log-likelihood. A caller that knows the
// model's form can say why in its own terms.
struct NoFiniteStart : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A start tried after the random ones: posteriors, or a partition (labels 1..K,
// one per curve) that is expanded into posteriors only when it is run, so that
// several partitions of many curves do not each hold an n x K matrix.
struct ExtraStart {
  Eigen::MatrixXd posteriors;
  Eigen::VectorXi labels;

  ExtraStart(Eigen::MatrixXd tik) : posteriors(std::move(tik)) {}  // NOLINT: a matrix is a start
  static ExtraStart partition(Eigen::VectorXi labels) {
    ExtraStart start{Eigen::MatrixXd()};
    start.labels = std::move(labels);
    return start;
  }
  bool isPartition() const { return labels.size() > 0; }
  // The posteriors of K clusters: the labels' indicators, or the posteriors.
  Eigen::MatrixXd tik(int K) const;
};

// Short runs from nbInit random starts, then one long run from the best start;
// the best state met is kept in bestModel and restored at the end of a run.
class SimpleStrategy : public IStrategy {
public:
  Model* bestModel;  // store of the best state met (its fit state only); not owned
  std::function<void()> interruptHook;  // called before every iteration; may throw to stop the fit
  // Each tried as one more start after the random ones, in order.
  std::vector<ExtraStart> extraStarts;
  // A run stops when |L_t - L_{t-1}| <= epsilon |L_t| rather than <= epsilon:
  // a log-likelihood that grows with n then stops at the same relative change.
  bool relativeTolerance = false;
  StopReason stopReason = StopReason::iterationLimit;  // of the last run
  // The clusters the last M-step of the last run refused a density, and why.
  std::vector<DegenerateCluster> lastRefusals;
  bool freshDimensionsPerStart = false;  // each start chooses its dimensions afresh
  // States are compared by BIC (2 L - nu log n) instead of L. When the
  // dimensions are chosen by a penalised likelihood they change along a run,
  // and a state of larger L may hold more parameters than it is worth: the
  // state kept, and the start the main run begins from, are then the ones
  // the criterion that chooses the dimensions prefers.
  bool penalisedComparison = false;
  // > 0: a run that chooses its dimensions and has not improved its best
  // state for this many iterations goes back to that state and goes on with
  // its dimensions fixed. Dimensions chosen afresh at every M-step can cycle
  // (a pooled residual and the dimensions it favours feed each other), and
  // the log-likelihood of a cycle never settles; at fixed dimensions EM does.
  int stallIterations = 0;

  SimpleStrategy() : bestModel(nullptr) {}
  SimpleStrategy(IAlgo* algo, Model* bestModel, double epsilon, int nbInit)
      : IStrategy(algo, epsilon, nbInit), bestModel(bestModel) {}
  ~SimpleStrategy() override = default;

  void run(bool increaseDimension, int nbIteration) override;
  void runFixedDimension(Eigen::VectorXi fixedDimension, int nbIteration) override;
  void init(bool increaseDimension, int nbIterInit, bool hard) override;

  // The rule of the runs, from epsilon and relativeTolerance.
  StoppingRule stoppingRule() const;
  // Whether the change from previous to current ends a run.
  bool converged(double current, double previous) const;

private:
  bool hasBest = false;  // bestModel has been written at least once
  // A start's run must beat the best state of the earlier starts, scored
  // before the start reset the dimensions (which would change its BIC).
  bool carriesBest = false;
  double carriedBest = 0.0;

  // withCriteria: the AIC, BIC and ICL of the state the run ends in.
  template <class Step>
  void runIterations(int nbIteration, Step step, bool choosesDimensions, bool withCriteria);
  // What "better" means for a state: its L, or its BIC (penalisedComparison).
  double stateScore(IModel& model) const;
};

#endif
