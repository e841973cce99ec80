#ifndef CORVALANE_WEIGHTEDPCA_H
#define CORVALANE_WEIGHTEDPCA_H

// The weighted functional PCA in two phases: the eigen-analysis, then as many
// score columns as the caller needs. The M-step keeps only d_k of the c
// components, so it asks for d_k columns and skips the products for the rest.

#include <Eigen/Dense>
#include <vector>

#include "model/ModelScratch.h"

struct PcaAnalysis {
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
// Leaves the centred weighted rows in scratch.pcaCentred for weightedPcaScores.
PcaAnalysis analyseWeightedPca(const Eigen::MatrixXd& coefs, const Eigen::MatrixXd& basisProd,
                               int nbComponents, Eigen::VectorXd& weights, ModelScratch& scratch);

// scores := the n x nbColumns unit-norm curve-space eigenvectors of the first
// nbColumns components (nbColumns <= c), zero rows for curves left out.
void weightedPcaScores(const PcaAnalysis& analysis, int nbColumns, ModelScratch& scratch,
                       Eigen::MatrixXd& scores);

// The p x min(nbComponents, p) harmonics: eigenvectors of S W, decreasing.
// Reads the centred rows in scratch.pcaCentred, as weightedPcaScores does.
Eigen::MatrixXd weightedPcaHarmonics(const PcaAnalysis& analysis, const Eigen::MatrixXd& basisProd,
                                     int nbComponents, ModelScratch& scratch);

#endif
