#ifndef CORVALANE_MODELSCRATCH_H
#define CORVALANE_MODELSCRATCH_H

#include <Eigen/Dense>

// Working storage of the steps, kept between calls so that an iteration does
// not allocate (and page-fault in) its large temporaries again. It carries no
// state (the Gram factor is a cache, checked against basisProd at every use):
// copies of a model start with an empty one.
struct ModelScratch {
  Eigen::VectorXd pcaCentred;    // l x p weighted centred rows, column-major
  Eigen::VectorXd pcaScores;     // l x c scores of the kept curves
  Eigen::MatrixXd logJoint;      // n x K log joint densities
  Eigen::MatrixXd posterior;     // n x K, for the log-likelihood
  Eigen::VectorXd logNormaliser; // n, log sum_k of the last E-step's joint densities
  Eigen::MatrixXd eStepProportions;  // 1 x K proportions of the last projection E-step; empty when forgotten
  Eigen::MatrixXd gramSource;    // the basisProd that gramFactor was computed from
  Eigen::MatrixXd gramFactor;    // p x p, W = factor factor'

  ModelScratch() = default;
  ModelScratch(const ModelScratch&) {}
  ModelScratch& operator=(const ModelScratch&) { return *this; }
};

// A view of `storage` as a rows x cols matrix, growing the storage if needed.
inline Eigen::Map<Eigen::MatrixXd> scratchMatrix(Eigen::VectorXd& storage, Eigen::Index rows,
                                                 Eigen::Index cols) {
  if (storage.size() < rows * cols) storage.resize(rows * cols);
  return Eigen::Map<Eigen::MatrixXd>(storage.data(), rows, cols);
}

#endif
