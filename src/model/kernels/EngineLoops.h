#ifndef CORVALANE_ENGINELOOPS_H
#define CORVALANE_ENGINELOOPS_H

// The engine's loops on the vectors of one wide instruction set: the block
// cross product, the weighted moments' sums and centring, the log-densities,
// their normalisation and the labels. One template (EngineLoopsImpl.h) over
// the set's vector operations, instantiated once per set, each in the one
// file compiled for it (EngineLoopsAvx2.cpp, EngineLoopsAvx512.cpp); the
// callers dispatch at run time. Defined only where CORVALANE_WIDE_KERNELS is
// 1, and to be called only on a processor that runs the set (see
// VectorKernel.h).

#include <Eigen/Core>

#include "model/kernels/PosteriorKernels.h"
#include "model/kernels/VectorKernel.h"

template <VectorKernel kernel>
struct EngineLoops {
  using Index = Eigen::Index;

  // As crossproductloops::addLowerCrossProduct (BlockCrossProductLoops.h).
  static void addLowerCrossProduct(const double* y, Index m, Index r, Index ldy, double* c, Index ldc);

  // As those of momentloops (MomentLoops.h).
  static void weightedColumnSums(const double* z, Index ldz, Index m, Index r, const double* w, double* sums);
  static double weightSum(const double* w, Index m);
  static Index keepWeights(const double* t, Index m, double threshold, double* weights, Index* kept);
  static void centreRows(const double* z, Index ldz, Index m, Index r, const double* mean, const double* w,
                         double* root, double* out, Index ldo);

  // As those of posteriorloops (PosteriorLoops.h).
  static void clusterLogDensities(const DensityBlock& in, const DensityCluster& c, Index m, double* out);
  static void normaliseBlock(const double* logJoint, Index ldl, Index m, Index K, double* posterior, Index ldp,
                             double* logNormaliser);
  static double logMixtureSum(const double* logNormaliser, const double* posterior, Index ldp, Index m, Index K,
                              const double* ratio);
  static void labelRows(const double* posterior, Index ldp, Index m, Index K, int* labels);
};

extern template struct EngineLoops<VectorKernel::avx2>;
extern template struct EngineLoops<VectorKernel::avx512>;

#endif
