/*
 * Gives the model its starting values and its copy semantics. The score matrices sit in a raw
 * array that the model owns through param.clusterScores, so copying param alone would leave two
 * models deleting the same array. Both copy operations therefore set that pointer apart and let
 * copyScoreArray fill an array of their own. The remaining functions reset parts of the state
 * between runs.
 */
#include "model/Model.h"

#include <limits>

namespace {
// Lower than any finite value, so the first finite likelihood or criterion compares as an
// improvement.
const double negInf = -std::numeric_limits<double>::infinity();
}

IModel::IModel()
    : K(0), thd(0.0), loglikelihood(negInf), aic(negInf), bic(negInf), icl(negInf),
      empty(false), randomSource(nullptr), scoring(ScoringRule::eigenvector),
      commonResidual(false), subspaceVariance(1.0) {}

IModel::IModel(const Eigen::MatrixXd& coefs, const Eigen::MatrixXd& basisProd, int K, double thd)
    : coefs(coefs), basisProd(basisProd), K(K), thd(thd), loglikelihood(negInf), aic(negInf),
      bic(negInf), icl(negInf), empty(false), randomSource(nullptr),
      scoring(ScoringRule::eigenvector), commonResidual(false), subspaceVariance(1.0) {
  // A negative K would be an invalid array length; it counts as zero clusters.
  const int nbClusters = K > 0 ? K : 0;
  param.clusterScores = new Eigen::MatrixXd[nbClusters];
  param.dimensions = Eigen::VectorXi::Zero(nbClusters);
}

IModel::IModel(const IModel& other)
    : coefs(other.coefs), basisProd(other.basisProd), K(other.K), param(other.param),
      pca(other.pca), tik(other.tik), thd(other.thd), loglikelihood(other.loglikelihood),
      aic(other.aic), bic(other.bic), icl(other.icl), cls(other.cls), zik(other.zik),
      empty(other.empty), randomSource(other.randomSource), scoring(other.scoring),
      commonResidual(other.commonResidual), subspaceVariance(other.subspaceVariance),
      whitened(other.whitened), residuals(other.residuals),
      scaleExponent(other.scaleExponent) {
  param.clusterScores = nullptr;  // the copied pointer belongs to other
  // The null pointer alone forces an allocation, so the length passed here does not matter.
  copyScoreArray(other, 0);
}

IModel& IModel::operator=(const IModel& other) {
  if (this == &other) return *this;
  // Has to be read before K is overwritten below: it is the length of the array this model already
  // holds, which the pointer itself cannot tell.
  const int ownLength = K > 0 ? K : 0;
  coefs = other.coefs;
  basisProd = other.basisProd;
  K = other.K;
  // Assigning param overwrites the pointer with the other model's. Saving and restoring it avoids
  // both leaking this array and sharing the other.
  Eigen::MatrixXd* ownArray = param.clusterScores;
  param = other.param;
  param.clusterScores = ownArray;
  pca = other.pca;
  tik = other.tik;
  thd = other.thd;
  loglikelihood = other.loglikelihood;
  aic = other.aic;
  bic = other.bic;
  icl = other.icl;
  cls = other.cls;
  zik = other.zik;
  empty = other.empty;
  randomSource = other.randomSource;
  scoring = other.scoring;
  commonResidual = other.commonResidual;
  subspaceVariance = other.subspaceVariance;
  whitened = other.whitened;
  residuals = other.residuals;
  scaleExponent = other.scaleExponent;
  copyScoreArray(other, ownLength);
  return *this;
}

// Deep copy of the K score matrices. An array of matching length is reused, so
// that saving the best state every iteration does not reallocate.
void IModel::copyScoreArray(const IModel& other, int ownLength) {
  const int nbClusters = other.K > 0 ? other.K : 0;
  if (other.param.clusterScores == nullptr) {
    delete[] param.clusterScores;
    param.clusterScores = nullptr;
    return;
  }
  // Going from 3 clusters to 5 replaces the array; going from 3 to 3 keeps it, and each matrix
  // assignment adjusts its own size.
  if (param.clusterScores == nullptr || ownLength != nbClusters) {
    delete[] param.clusterScores;
    // Cleared before the allocation so that, if new throws, the destructor does not delete the old
    // array a second time.
    param.clusterScores = nullptr;
    param.clusterScores = new Eigen::MatrixXd[nbClusters];
  }
  for (int k = 0; k < nbClusters; ++k) param.clusterScores[k] = other.param.clusterScores[k];
}

IModel::~IModel() { delete[] param.clusterScores; }

// A new start: whatever emptied a cluster before belongs to the old state.
void IModel::setTik(const Eigen::MatrixXd& newTik) {
  tik = newTik;
  empty = false;
}

void IModel::resetLoglikelihood() { loglikelihood = negInf; }

// Also removes the lower bound that selectDimensionNoDecrease takes from the current dimensions;
// the vector keeps its length.
void IModel::resetDimensions() { param.dimensions.setZero(); }

void Model::setEmpty(bool value) { empty = value; }
