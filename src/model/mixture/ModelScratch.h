#ifndef CORVALANE_MODELSCRATCH_H
#define CORVALANE_MODELSCRATCH_H

#include <Eigen/Dense>

#include "model/pca/WeightedPca.h"

// Working storage of the steps, kept between calls so that an iteration does
// not allocate (and page-fault in) its large temporaries again. It carries no
// state (the Gram factor is a cache, checked against basisProd at every use):
// copies of a model start with an empty one.
struct ModelScratch {
  PcaWorkspace pca;              // the weighted PCA's storage and Gram factor
  Eigen::MatrixXd logJoint;      // n x K log joint densities
  Eigen::MatrixXd posterior;     // n x K, for the log-likelihood
  Eigen::VectorXd logNormaliser; // n, log sum_k of the last E-step's joint densities

  ModelScratch() = default;
  ModelScratch(const ModelScratch&) {}
  ModelScratch& operator=(const ModelScratch&) { return *this; }
};

#endif
