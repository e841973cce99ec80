#ifndef CORVALANE_WEIGHTEDPCA_H
#define CORVALANE_WEIGHTEDPCA_H

// The weighted functional PCA in two phases: the eigen-analysis, then as many
// score columns as the caller needs. The M-step keeps only d_k of the c
// components, so it asks for d_k columns and skips the products for the rest.

#include <Eigen/Dense>
#include <vector>

// Storage the kernel reuses from call to call, so that an M-step does not
// allocate (and page-fault in) its large temporaries again, and the factor of
// the Gram matrix, computed once for as long as basisProd stays the same.
// It holds no result a caller reads.
struct PcaWorkspace {
  Eigen::VectorXd centredStorage;  // backs PcaAnalysis::centred, l x p column-major
  Eigen::VectorXd scoreStorage;    // l x c scores of the kept curves
  Eigen::MatrixXd gramSource;      // the basisProd that gramFactor was computed from
  Eigen::MatrixXd gramFactor;      // p x p, W = factor factor'
};

// The l kept curves' rows sqrt(ws_r) (x_r - mu), l x p, so S = Xw' Xw and
// B = Xw L: what the analysis hands on to the scores and the harmonics. A view
// of the workspace the analysis was given; valid until that workspace's next
// analysis.
using CentredRows = Eigen::Map<const Eigen::MatrixXd>;

struct PcaAnalysis {
  explicit PcaAnalysis(CentredRows centred) : centred(centred) {}

  CentredRows centred;
  int nbCurves = 0;               // n
  int nbBasis = 0;                // p
  bool curveSpace = false;        // l < p: the l x l D G D was solved, not the p x p L'SL
  std::vector<int> kept;          // the l curves kept, in increasing order
  Eigen::VectorXd inverseRootWeights;  // 1 / sqrt(ws) of the kept curves
  Eigen::MatrixXd factor;         // W = factor factor' (p x p route only)
  Eigen::MatrixXd reducedVectors; // eigenvectors of factor' S factor (p x p), or of D G D (l x l)
  Eigen::VectorXd reducedValues;  // their eigenvalues, increasing
  Eigen::MatrixXd covariance;     // S = Xc' diag(ws) Xc (p x p route only)
  Eigen::VectorXd values;         // c kept eigenvalues, in component order
  Eigen::VectorXd varprop;        // their proportions of the total
  std::vector<int> component;     // per kept component: column of reducedVectors, -1 for an exact 0
};

// Normalises `weights` in place, selects the curves and solves the eigenproblem.
PcaAnalysis analyseWeightedPca(const Eigen::Ref<const Eigen::MatrixXd>& coefs, const Eigen::MatrixXd& basisProd,
                               int nbComponents, Eigen::VectorXd& weights, PcaWorkspace& workspace);

// scores := the n x nbColumns unit-norm curve-space eigenvectors of the first
// nbColumns components (nbColumns <= c), zero rows for curves left out.
void weightedPcaScores(const PcaAnalysis& analysis, int nbColumns, PcaWorkspace& workspace,
                       Eigen::MatrixXd& scores);

// The p x min(nbComponents, p) harmonics: eigenvectors of S W, decreasing.
Eigen::MatrixXd weightedPcaHarmonics(const PcaAnalysis& analysis, const Eigen::MatrixXd& basisProd,
                                     int nbComponents);

#endif
