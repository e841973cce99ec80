#ifndef CORVALANE_POSTERIORKERNELS_H
#define CORVALANE_POSTERIORKERNELS_H

// The projection E-step's loops over one block of rows, at the widest
// kernel this processor runs (see VectorKernel.h): the log-joint densities of
// one cluster, their normalisation into posteriors (exponentials and logs
// on vectors), and the log-likelihood from the posteriors. The portable
// kernel is the same arithmetic in Eigen's expressions.

#include <Eigen/Core>

#include "model/kernels/VectorKernel.h"

// What the rows give: column j of the coordinates at z + j * ldz, column s of
// all clusters' products with their directions at products + s * ldp, and
// the squared distances outside a common subspace (or null).
struct DensityBlock {
  const double* z = nullptr;
  Eigen::Index ldz = 0;
  int r = 0;
  const double* products = nullptr;
  Eigen::Index ldp = 0;
  const double* outside = nullptr;
  double outsideConstant = 0.0;
  double outsideHalfPrecision = 0.0;
};

// One cluster's terms: its d scores are the products' columns firstColumn..
// minus offsets there (mu' Q), its coordinates' mean is mean (r).
struct DensityCluster {
  int dimension = 0;
  Eigen::Index firstColumn = 0;
  double constant = 0.0;                 // log(proportion) and the normalising constants
  const double* halfPrecision = nullptr;  // d: 0.5 / lambda_j
  double halfResidualPrecision = 0.0;    // 0.5 / b, when d < r
  const double* mean = nullptr;
  const double* offsets = nullptr;       // of all clusters' columns
};

// out[i] = log(proportion) + log f of the rows i < m: the scores' quadratic
// form, then the residual outside the cluster's subspace, then the part
// outside a common subspace.
void clusterLogDensities(const DensityBlock& in, const DensityCluster& c, Eigen::Index m, double* out,
                         VectorKernel kernel);

// As normaliseLogRowsInto (LogNormalisation.h).
void normaliseLogBlock(const Eigen::Ref<const Eigen::MatrixXd>& logJoint, Eigen::Ref<Eigen::MatrixXd> posterior,
                       Eigen::Ref<Eigen::VectorXd> logNormaliser, VectorKernel kernel);

// labels[i] = 1 + the first k of the largest posterior(i, k), K >= 1; a
// NaN is never the largest.
void labelRows(const Eigen::Ref<const Eigen::MatrixXd>& posterior, int* labels, VectorKernel kernel);

// The labels of all rows by labelRows, on the fastest kernel: the one rule of
// the most likely cluster for the code that holds posteriors whole.
Eigen::VectorXi mostLikelyClusters(const Eigen::Ref<const Eigen::MatrixXd>& posterior);

// sum_i (logNormaliser_i + log sum_k posterior(i, k) ratio_k) over the rows.
double logMixtureSum(const Eigen::Ref<const Eigen::VectorXd>& logNormaliser,
                     const Eigen::Ref<const Eigen::MatrixXd>& posterior, const Eigen::VectorXd& ratio,
                     VectorKernel kernel);

#endif
