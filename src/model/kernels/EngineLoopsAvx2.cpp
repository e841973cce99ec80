// The engine's loops on 4 lanes of AVX2 and FMA: the weighted moments' sums
// and centring, the log-densities, their normalisation and the labels (the
// block products are in BlockProductsAvx2.cpp). Only these two files are
// compiled for AVX2 (by pragma, so the package needs no flags); their
// functions run only where fastestVectorKernel() found AVX2 and FMA.

// Before the pragma: Eigen itself stays portable.
#include "model/kernels/BlockCrossProduct.h"
#include "model/kernels/PosteriorKernels.h"

#if CORVALANE_WIDE_KERNELS

#pragma GCC push_options
#pragma GCC target("avx2,fma")
// After the pragma, so that their templates compile for AVX2 too.
#include "model/kernels/Avx2Ops.h"
#include "model/kernels/MomentLoops.h"
#include "model/kernels/PosteriorLoops.h"

using Ops = Avx2Ops;

namespace momentloops {

void weightedColumnSumsAvx2(const double* z, Index ldz, Index m, Index r, const double* w, double* sums) {
  weightedColumnSums<Ops>(z, ldz, m, r, w, sums);
}

double weightSumAvx2(const double* w, Index m) { return weightSum<Ops>(w, m); }

Index keepWeightsAvx2(const double* t, Index m, double threshold, double* weights, Index* kept) {
  return keepWeights<Ops>(t, m, threshold, weights, kept);
}

void centreRowsAvx2(const double* z, Index ldz, Index m, Index r, const double* mean, const double* w,
                      double* root, double* out, Index ldo) {
  centreRows<Ops>(z, ldz, m, r, mean, w, root, out, ldo);
}

}  // namespace momentloops

namespace posteriorloops {

void clusterLogDensitiesAvx2(const DensityBlock& in, const DensityCluster& c, Index m, double* out) {
  clusterLogDensities<Ops>(in, c, m, out);
}

void normaliseBlockAvx2(const double* logJoint, Index ldl, Index m, Index K, double* posterior, Index ldp,
                    double* logNormaliser) {
  normaliseBlock<Ops>(logJoint, ldl, m, K, posterior, ldp, logNormaliser);
}

double logMixtureSumAvx2(const double* logNormaliser, const double* posterior, Index ldp, Index m, Index K,
                       const double* ratio) {
  return logMixtureSum<Ops>(logNormaliser, posterior, ldp, m, K, ratio);
}

void labelRowsAvx2(const double* posterior, Index ldp, Index m, Index K, int* labels) {
  labelRows<Ops>(posterior, ldp, m, K, labels);
}

}  // namespace posteriorloops

#pragma GCC pop_options

#endif
