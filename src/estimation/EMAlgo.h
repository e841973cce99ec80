/*
 * Supplies the EM iteration that a strategy repeats through the IAlgo interface.
 */
#ifndef CORVALANE_EMALGO_H
#define CORVALANE_EMALGO_H

#include "estimation/IAlgo.h"

// M-step, E-step, MAP classification, log-likelihood.
class EMAlgo : public IAlgo {
public:
  // Leaves model null, so it must be set before iterating.
  EMAlgo() = default;
  explicit EMAlgo(IModel* model) : IAlgo(model) {}
  ~EMAlgo() override = default;

  void iterate(bool increaseDimension) override;
  void iterateFixedDimension(Eigen::VectorXi dimensions) override;
};

#endif
