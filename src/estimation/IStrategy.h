#ifndef CORVALANE_ISTRATEGY_H
#define CORVALANE_ISTRATEGY_H

#include <Eigen/Dense>

#include "estimation/IAlgo.h"

// Control of a whole fit: random starts, the main run, the paths it records.
class IStrategy {
public:
  IAlgo* algo;               // algorithm whose model is fitted; not owned
  int nbInit;                // random starts of the initialisation phase
  double epsilon;            // convergence threshold on |change of log-likelihood|
  Eigen::VectorXd loglikTotal;  // log-likelihood before and after each iteration of the last run
  Eigen::MatrixXi dimTotal;     // K x (iterations + 1): dimensions along the last run

  IStrategy() : algo(nullptr), nbInit(0), epsilon(0.0) {}
  IStrategy(IAlgo* algo, double epsilon, int nbInit)
      : algo(algo), nbInit(nbInit), epsilon(epsilon) {}
  virtual ~IStrategy() = default;

  virtual void run(bool increaseDimension, int nbIteration) = 0;
  virtual void runFixedDimension(Eigen::VectorXi fixedDimension, int nbIteration) = 0;
  virtual void init(bool increaseDimension, int nbIterInit, bool hard) = 0;
};

#endif
