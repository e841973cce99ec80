// The PCA of all curves that the model records, on the weighted PCA kernel.

#include <utility>

#include "model/mixture/Model.h"
#include "model/pca/WeightedPca.h"

namespace {
// Values, proportions and every score column into pca, once all is computed.
void storeComponents(const PcaAnalysis& analysis, PcaWorkspace& workspace, funPca& pca) {
  Eigen::MatrixXd scores;
  weightedPcaScores(analysis, static_cast<int>(analysis.values.size()), workspace, scores);
  pca.values = analysis.values;
  pca.varprop = analysis.varprop;
  pca.scores = std::move(scores);
}
}  // namespace

void Model::computePca(int nbComponents, Eigen::VectorXd weights) {
  const PcaAnalysis analysis =
      analyseWeightedPca(coefs, basisProd, nbComponents, weights, scratch.pca);
  storeComponents(analysis, scratch.pca, pca);
}

void Model::computePcaWithHarmonics(int nbComponents, Eigen::VectorXd weights) {
  const PcaAnalysis analysis =
      analyseWeightedPca(coefs, basisProd, nbComponents, weights, scratch.pca);
  storeComponents(analysis, scratch.pca, pca);
  pca.harmonics = weightedPcaHarmonics(analysis, basisProd, nbComponents);
}
