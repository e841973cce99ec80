#ifndef CORVALANE_ENGINELOOPSIMPL_H
#define CORVALANE_ENGINELOOPSIMPL_H

// The members of EngineLoops<kernel> on KernelOps<kernel>::type, the vector
// operations of kernel's instruction set. To be included only after that
// set's target pragma, in the one file compiled for it, which gives
// KernelOps<kernel> and instantiates EngineLoops<kernel>: then the members,
// declared here first, and the loops' templates compile for the set too
// (a member declared before the pragma would not, and could not inline
// the loops).

#include "model/kernels/BlockCrossProductLoops.h"
#include "model/kernels/EngineLoops.h"
#include "model/kernels/MomentLoops.h"
#include "model/kernels/PosteriorLoops.h"

template <VectorKernel kernel>
struct KernelOps;

template <VectorKernel kernel>
void EngineLoops<kernel>::addLowerCrossProduct(const double* y, Index m, Index r, Index ldy, double* c,
                                               Index ldc) {
  crossproductloops::addLowerCrossProduct<typename KernelOps<kernel>::type>(y, m, r, ldy, c, ldc);
}

template <VectorKernel kernel>
void EngineLoops<kernel>::weightedColumnSums(const double* z, Index ldz, Index m, Index r, const double* w,
                                             double* sums) {
  momentloops::weightedColumnSums<typename KernelOps<kernel>::type>(z, ldz, m, r, w, sums);
}

template <VectorKernel kernel>
double EngineLoops<kernel>::weightSum(const double* w, Index m) {
  return momentloops::weightSum<typename KernelOps<kernel>::type>(w, m);
}

template <VectorKernel kernel>
Eigen::Index EngineLoops<kernel>::keepWeights(const double* t, Index m, double threshold, double* weights,
                                              Index* kept) {
  return momentloops::keepWeights<typename KernelOps<kernel>::type>(t, m, threshold, weights, kept);
}

template <VectorKernel kernel>
void EngineLoops<kernel>::centreRows(const double* z, Index ldz, Index m, Index r, const double* mean,
                                     const double* w, double* root, double* out, Index ldo) {
  momentloops::centreRows<typename KernelOps<kernel>::type>(z, ldz, m, r, mean, w, root, out, ldo);
}

template <VectorKernel kernel>
void EngineLoops<kernel>::clusterLogDensities(const DensityBlock& in, const DensityCluster& c, Index m,
                                              double* out) {
  posteriorloops::clusterLogDensities<typename KernelOps<kernel>::type>(in, c, m, out);
}

template <VectorKernel kernel>
void EngineLoops<kernel>::normaliseBlock(const double* logJoint, Index ldl, Index m, Index K, double* posterior,
                                         Index ldp, double* logNormaliser) {
  posteriorloops::normaliseBlock<typename KernelOps<kernel>::type>(logJoint, ldl, m, K, posterior, ldp,
                                                                   logNormaliser);
}

template <VectorKernel kernel>
double EngineLoops<kernel>::logMixtureSum(const double* logNormaliser, const double* posterior, Index ldp,
                                          Index m, Index K, const double* ratio) {
  return posteriorloops::logMixtureSum<typename KernelOps<kernel>::type>(logNormaliser, posterior, ldp, m, K,
                                                                         ratio);
}

template <VectorKernel kernel>
void EngineLoops<kernel>::labelRows(const double* posterior, Index ldp, Index m, Index K, int* labels) {
  posteriorloops::labelRows<typename KernelOps<kernel>::type>(posterior, ldp, m, K, labels);
}

#endif
