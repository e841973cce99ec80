/*
 * Evaluates one block of rows: a cluster's log-densities, their normalisation into posteriors, the
 * log of the mixture sum, and the labels. Each function that takes a kernel asks runnableKernel
 * what can run, hands raw pointers and column strides to the matching EngineLoops, and otherwise
 * continues into the Eigen code below its dispatch. Without CORVALANE_WIDE_KERNELS the kernel
 * argument is ignored and only the Eigen code is built.
 */
#include "model/kernels/PosteriorKernels.h"

#include "model/kernels/EngineLoops.h"
#include "model/kernels/LogNormalisation.h"
#include "model/kernels/PosteriorLoops.h"

using Eigen::Index;

namespace {

// The portable log-density of the Rows::RowsAtCompileTime rows from row i,
// in fixed-size arrays that stay in registers, so that the sums over the
// coordinates of different rows proceed side by side.
template <class Rows>
Rows portableLogDensity(const DensityBlock& in, const DensityCluster& c, Index i) {
  using Column = Eigen::Map<const Rows, Eigen::Unaligned>;
  Rows quadratic = Rows::Zero(), scoreSquares = Rows::Zero();
  for (int j = 0; j < c.dimension; ++j) {
    const Index s = c.firstColumn + j;
    // offsets is indexed by s, the column among all clusters' products, but halfPrecision by j,
    // which restarts at 0 for each cluster.
    const Rows square = (Column(in.products + s * in.ldp + i) - c.offsets[s]).square();
    quadratic += square * c.halfPrecision[j];
    scoreSquares += square;
  }
  Rows value = -quadratic;
  // The squared distance to the mean less the squared scores is what lies outside the cluster's
  // directions: a distance of 25 with score squares of 9 leaves 16. Rounding can push a residual
  // near 0 below it, which would raise the density, hence the max. At full dimension nothing is
  // left over and mean is not read.
  if (c.dimension < in.r) {
    Rows distance = (Column(in.z + i) - c.mean[0]).square();
    for (int j = 1; j < in.r; ++j) distance += (Column(in.z + j * in.ldz + i) - c.mean[j]).square();
    value -= (distance - scoreSquares).max(0.0) * c.halfResidualPrecision;
  }
  value += c.constant;
  if (in.outside != nullptr) value += in.outsideConstant - Column(in.outside + i) * in.outsideHalfPrecision;
  return value;
}

}  // namespace

void clusterLogDensities(const DensityBlock& in, const DensityCluster& c, Index m, double* out,
                         VectorKernel kernel) {
#if CORVALANE_WIDE_KERNELS
  switch (runnableKernel(kernel)) {
    case VectorKernel::avx512:
      return EngineLoops<VectorKernel::avx512>::clusterLogDensities(in, c, m, out);
    case VectorKernel::avx2:
      return EngineLoops<VectorKernel::avx2>::clusterLogDensities(in, c, m, out);
    default:
      break;
  }
#else
  static_cast<void>(kernel);
#endif
  using Group = Eigen::Array<double, 4, 1>;
  using Single = Eigen::Array<double, 1, 1>;
  Index i = 0;
  // Four rows at a time, then singly: with m = 10, rows 0 to 7 go in two groups and rows 8 and 9
  // alone.
  for (; i + Group::RowsAtCompileTime <= m; i += Group::RowsAtCompileTime)
    Eigen::Map<Group, Eigen::Unaligned>(out + i) = portableLogDensity<Group>(in, c, i);
  for (; i < m; ++i) out[i] = portableLogDensity<Single>(in, c, i)(0);
}

void normaliseLogBlock(const Eigen::Ref<const Eigen::MatrixXd>& logJoint, Eigen::Ref<Eigen::MatrixXd> posterior,
                       Eigen::Ref<Eigen::VectorXd> logNormaliser, VectorKernel kernel) {
#if CORVALANE_WIDE_KERNELS
  // With no columns, a row's sum of exponentials would stay 0 and its vector logarithm would be
  // NaN, so that case goes to normaliseLogRowsInto.
  const VectorKernel wide = logJoint.cols() > 0 ? runnableKernel(kernel) : VectorKernel::portable;
  if (wide != VectorKernel::portable) {
    auto normalise = wide == VectorKernel::avx512 ? EngineLoops<VectorKernel::avx512>::normaliseBlock
                                                  : EngineLoops<VectorKernel::avx2>::normaliseBlock;
    normalise(logJoint.data(), logJoint.outerStride(), logJoint.rows(), logJoint.cols(), posterior.data(),
              posterior.outerStride(), logNormaliser.data());
    // Must follow the loops: they mark a row they could not handle by a normaliser that is not
    // finite, and logJoint is read again for it.
    fixNonFiniteRows(logJoint, posterior, logNormaliser);
    return;
  }
#else
  static_cast<void>(kernel);
#endif
  normaliseLogRowsInto(logJoint, posterior, logNormaliser);
}

double logMixtureSum(const Eigen::Ref<const Eigen::VectorXd>& logNormaliser,
                     const Eigen::Ref<const Eigen::MatrixXd>& posterior, const Eigen::VectorXd& ratio,
                     VectorKernel kernel) {
#if CORVALANE_WIDE_KERNELS
  const VectorKernel wide = runnableKernel(kernel);
  if (wide != VectorKernel::portable) {
    auto sum = wide == VectorKernel::avx512 ? EngineLoops<VectorKernel::avx512>::logMixtureSum
                                            : EngineLoops<VectorKernel::avx2>::logMixtureSum;
    return sum(logNormaliser.data(), posterior.data(), posterior.outerStride(), posterior.rows(), posterior.cols(),
               ratio.data());
  }
#else
  static_cast<void>(kernel);
#endif
  // Scales each column by its ratio without recomputing densities: posteriors (0.25, 0.75) with
  // ratios (2, 1) give 1.25, so the row adds log 1.25 to its normaliser.
  const Eigen::VectorXd mixed = posterior * ratio;
  return (logNormaliser.array() + mixed.array().log()).sum();
}

void labelRows(const Eigen::Ref<const Eigen::MatrixXd>& posterior, int* labels, VectorKernel kernel) {
  const Index m = posterior.rows(), K = posterior.cols(), ldp = posterior.outerStride();
#if CORVALANE_WIDE_KERNELS
  const VectorKernel wide = runnableKernel(kernel);
  if (wide != VectorKernel::portable) {
    auto label = wide == VectorKernel::avx512 ? EngineLoops<VectorKernel::avx512>::labelRows
                                              : EngineLoops<VectorKernel::avx2>::labelRows;
    return label(posterior.data(), ldp, m, K, labels);
  }
#else
  static_cast<void>(kernel);
#endif
  for (Index i = 0; i < m; ++i) {
    int best = 0;
    // Column 0 is read unconditionally, hence K >= 1. The strict comparison below keeps the first
    // of equal values: (0.2, 0.5, 0.5) gives best = 1, label 2.
    double largest = posterior(i, 0);
    for (Index k = 1; k < K; ++k) {
      const double value = posterior(i, k);
      best = value > largest ? static_cast<int>(k) : best;  // without a branch: the winner is unpredictable
      largest = value > largest ? value : largest;
    }
    labels[i] = best + 1;
  }
}

Eigen::VectorXi mostLikelyClusters(const Eigen::Ref<const Eigen::MatrixXd>& posterior) {
  // Starting from ones gives every row label 1 when there are no columns, where labelRows may not
  // be called.
  Eigen::VectorXi labels = Eigen::VectorXi::Ones(posterior.rows());
  if (posterior.cols() > 0 && posterior.rows() > 0)
    labelRows(posterior, labels.data(), fastestVectorKernel());
  return labels;
}
