// The engine's loops on 8 lanes of AVX-512: the block products, the
// weighted moments' sums and centring, the log-densities, their
// normalisation and the labels. Only this file is compiled for AVX-512 (by
// pragma, so the package needs no flags); its functions run only where
// fastestVectorKernel() found it.

// Before the pragma: Eigen itself stays portable.
#include "model/kernels/BlockCrossProduct.h"
#include "model/kernels/PosteriorKernels.h"

#if CORVALANE_WIDE_KERNELS

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx2,fma")
// After the pragma, so that their templates compile for AVX-512 too.
#include "model/kernels/Avx512Ops.h"
#include "model/kernels/BlockCrossProductLoops.h"
#include "model/kernels/DirectionsProductLoops.h"
#include "model/kernels/MomentLoops.h"
#include "model/kernels/PosteriorLoops.h"

using Ops = Avx512Ops;

namespace crossproductloops {

void addLowerCrossProductAvx512(const double* y, Index m, Index r, Index ldy, double* c, Index ldc) {
  addLowerCrossProduct<Ops>(y, m, r, ldy, c, ldc);
}

}  // namespace crossproductloops

namespace directionsproduct {

void tallProductAvx512(const double* z, Index m, Index ldz, const double* q, Index depth, Index nbColumns,
                       double* out, Index ldo) {
  productRows<Ops>(z, m, ldz, q, depth, nbColumns, out, ldo);
}

}  // namespace directionsproduct

namespace momentloops {

void weightedColumnSumsAvx512(const double* z, Index ldz, Index m, Index r, const double* w, double* sums) {
  weightedColumnSums<Ops>(z, ldz, m, r, w, sums);
}

double weightSumAvx512(const double* w, Index m) { return weightSum<Ops>(w, m); }

Index keepWeightsAvx512(const double* t, Index m, double threshold, double* weights, Index* kept) {
  return keepWeights<Ops>(t, m, threshold, weights, kept);
}

void centreRowsAvx512(const double* z, Index ldz, Index m, Index r, const double* mean, const double* w,
                      double* root, double* out, Index ldo) {
  centreRows<Ops>(z, ldz, m, r, mean, w, root, out, ldo);
}

}  // namespace momentloops

namespace posteriorloops {

void clusterLogDensitiesAvx512(const DensityBlock& in, const DensityCluster& c, Index m, double* out) {
  clusterLogDensities<Ops>(in, c, m, out);
}

void normaliseBlockAvx512(const double* logJoint, Index ldl, Index m, Index K, double* posterior, Index ldp,
                    double* logNormaliser) {
  normaliseBlock<Ops>(logJoint, ldl, m, K, posterior, ldp, logNormaliser);
}

double logMixtureSumAvx512(const double* logNormaliser, const double* posterior, Index ldp, Index m, Index K,
                       const double* ratio) {
  return logMixtureSum<Ops>(logNormaliser, posterior, ldp, m, K, ratio);
}

void labelRowsAvx512(const double* posterior, Index ldp, Index m, Index K, int* labels) {
  labelRows<Ops>(posterior, ldp, m, K, labels);
}

}  // namespace posteriorloops

#pragma GCC pop_options

#endif
