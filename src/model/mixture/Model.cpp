/*
 * Constructs, copies and destroys the state of a fit, including its one raw allocation, the array
 * of score matrices. Copies share the curves through a rebuilt view but get their own clone of the
 * scoring. Assignment and copyFitState both run copyState and then copyScoreArray, and differ in
 * whether the per-curve scores are copied or left empty. The score array stays with the model that
 * allocated it, so each pointer is deleted once.
 */
#include "model/mixture/Model.h"

#include <limits>
#include <new>
#include <utility>

#include "model/mixture/ClusterCounts.h"
#include "model/mixture/EigenvectorScoring.h"
#include "model/kernels/RowBlocks.h"

namespace {
const double negInf = -std::numeric_limits<double>::infinity();

// A source without a scoring yields the eigenvector scoring, so the copy's pointer is not null.
std::unique_ptr<IClusterScoring> scoringCopy(const IModel& other) {
  if (other.scoring) return other.scoring->clone();
  return std::make_unique<EigenvectorScoring>();
}
}  // namespace

IModel::IModel()
    : K(0), thd(0.0), loglikelihood(negInf), aic(negInf), bic(negInf), icl(negInf),
      empty(false), randomSource(nullptr), scoring(std::make_unique<EigenvectorScoring>()) {}

IModel::IModel(const Eigen::MatrixXd& coefs, const Eigen::MatrixXd& basisProd, int K, double thd)
    : IModel(Eigen::MatrixXd(coefs), basisProd, K, thd) {}

// Delegates with an empty view to set up the other fields, then points the view at the matrix once
// it has its final holder.
IModel::IModel(Eigen::MatrixXd&& coefs, const Eigen::MatrixXd& basisProd, int K, double thd)
    : IModel(Eigen::Map<const Eigen::MatrixXd>(nullptr, 0, 0), basisProd, K, thd) {
  heldCoefs = std::make_shared<const Eigen::MatrixXd>(std::move(coefs));
  // Assignment cannot point an Eigen Map at other memory, so the view is constructed again in
  // place. The parameter of the same name has been moved from, hence this->coefs and the data of
  // heldCoefs.
  new (&this->coefs) Eigen::Map<const Eigen::MatrixXd>(heldCoefs->data(), heldCoefs->rows(),
                                                        heldCoefs->cols());
}

IModel::IModel(const Eigen::Map<const Eigen::MatrixXd>& coefs, const Eigen::MatrixXd& basisProd,
               int K, double thd)
    : coefs(coefs), basisProd(basisProd), K(K), thd(thd), loglikelihood(negInf), aic(negInf),
      bic(negInf), icl(negInf), empty(false), randomSource(nullptr),
      scoring(std::make_unique<EigenvectorScoring>()) {
  const int nbClusters = clusterCount(K);
  param.clusterScores = new Eigen::MatrixXd[nbClusters];
  param.dimensions = Eigen::VectorXi::Zero(nbClusters);
}

IModel::IModel(const IModel& other)
    : heldCoefs(other.heldCoefs), coefs(other.coefs), basisProd(other.basisProd), K(other.K),
      param(other.param), pca(other.pca), tik(other.tik), thd(other.thd),
      loglikelihood(other.loglikelihood), aic(other.aic), bic(other.bic), icl(other.icl),
      cls(other.cls), zik(other.zik), empty(other.empty), randomSource(other.randomSource),
      scoring(scoringCopy(other)), threads(other.threads), scaleExponent(other.scaleExponent),
      known(other.known), reducer(other.reducer) {
  param.clusterScores = nullptr;  // the copied pointer belongs to other
  // With the pointer null, an own length of 0 leads to a fresh array whenever other has one.
  copyScoreArray(other, 0, true);
}

IModel& IModel::operator=(const IModel& other) {
  if (this == &other) return *this;
  // Taken before copyState replaces K. Going from 3 clusters to 5, a later reading would give 5,
  // the array of 3 would be reused, and the copy would run past its end.
  const int ownLength = clusterCount(K);
  copyState(other);
  pca = other.pca;
  copyScoreArray(other, ownLength, true);
  return *this;
}

void IModel::copyFitState(const IModel& other) {
  if (this == &other) return;
  const int ownLength = clusterCount(K);
  copyState(other);
  pca.values = other.pca.values;
  pca.varprop = other.pca.varprop;
  pca.harmonics = other.pca.harmonics;
  // The old scores belong to the state being replaced and would not match the eigenvalues just
  // copied.
  pca.scores.resize(0, 0);
  copyScoreArray(other, ownLength, false);
}

// The curves are shared: a view of the same memory, kept alive by the same holder.
void IModel::shareCurves(const IModel& other) {
  heldCoefs = other.heldCoefs;
  new (&coefs) Eigen::Map<const Eigen::MatrixXd>(other.coefs.data(), other.coefs.rows(),
                                                  other.coefs.cols());
}

// Everything but the principal components and the score array.
void IModel::copyState(const IModel& other) {
  shareCurves(other);
  basisProd = other.basisProd;
  K = other.K;
  // Assigning param copies the pointer too. Without putting the own one back, this array would
  // leak and both models would delete other's.
  Eigen::MatrixXd* ownArray = param.clusterScores;
  param = other.param;
  param.clusterScores = ownArray;
  rowblocks::copyRows(other.tik, tik, other.threads);
  thd = other.thd;
  loglikelihood = other.loglikelihood;
  aic = other.aic;
  bic = other.bic;
  icl = other.icl;
  rowblocks::copyRows(other.cls, cls, other.threads);
  rowblocks::copyRows(other.zik, zik, other.threads);
  empty = other.empty;
  randomSource = other.randomSource;
  scoring = scoringCopy(other);  // shares the scoring's data, without its caches
  threads = other.threads;
  scaleExponent = other.scaleExponent;
  known = other.known;
  reducer = other.reducer;
}

// The K score matrices, deep-copied or left empty. An array of matching
// length is reused, so that saving the best state every iteration does not
// reallocate.
void IModel::copyScoreArray(const IModel& other, int ownLength, bool withScores) {
  const int nbClusters = other.K > 0 ? other.K : 0;
  // Other has no array, as after default construction, so this model ends without one as well.
  if (other.param.clusterScores == nullptr) {
    delete[] param.clusterScores;
    param.clusterScores = nullptr;
    return;
  }
  if (param.clusterScores == nullptr || ownLength != nbClusters) {
    delete[] param.clusterScores;
    // Set to null before allocating: if new throws, the destructor then deletes a null pointer
    // rather than the released array.
    param.clusterScores = nullptr;
    param.clusterScores = new Eigen::MatrixXd[nbClusters];
  }
  for (int k = 0; k < nbClusters; ++k) {
    if (withScores)
      param.clusterScores[k] = other.param.clusterScores[k];
    else
      param.clusterScores[k].resize(0, 0);
  }
}

IModel::~IModel() { delete[] param.clusterScores; }

// A new start: whatever emptied a cluster before belongs to the old state.
void IModel::setTik(const Eigen::MatrixXd& newTik) {
  // The order matters: alignment works on the new posteriors in place, and the scoring is told of
  // the change only once they are final.
  tik = newTik;
  if (known) alignStartWithKnown(*known, tik, *reducer);
  empty = false;
  scoring->posteriorsChanged();
}

void IModel::resetLoglikelihood() { loglikelihood = negInf; }

// Also lifts the floor of selectDimensionNoDecrease: the minimum with 0 is 0, so the next scree
// choice stands even if it is smaller than the last. The vector keeps its length.
void IModel::resetDimensions() { param.dimensions.setZero(); }

void Model::setEmpty(bool value) { empty = value; }
