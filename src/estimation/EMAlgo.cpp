/*
 * Both kinds of iteration begin with the M-step, so the model must already hold posteriors, which
 * the strategy's starts set.
 */
#include "estimation/EMAlgo.h"

void EMAlgo::iterate(bool increaseDimension) {
  model->mStep(increaseDimension);
  model->eStep();
  model->mapClassification();
  model->computeLoglikelihood();
}

void EMAlgo::iterateFixedDimension(Eigen::VectorXi dimensions) {
  model->mStepFixedDimension(dimensions);
  model->eStep();
  model->mapClassification();
  model->computeLoglikelihood();
}
