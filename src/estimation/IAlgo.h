#ifndef CORVALANE_IALGO_H
#define CORVALANE_IALGO_H

#include <Eigen/Dense>

#include "model/mixture/IModel.h"

// One iteration of the fit on a model it does not own.
class IAlgo {
public:
  IModel* model;  // the model being fitted; not owned

  IAlgo() : model(nullptr) {}
  explicit IAlgo(IModel* model) : model(model) {}
  virtual ~IAlgo() = default;

  virtual void iterate(bool increaseDimension) = 0;
  virtual void iterateFixedDimension(Eigen::VectorXi dimensions) = 0;
};

#endif
