#include "model/projection/ProjectionForm.h"

int projectionParameterCount(const ProjectionForm& form, const ProjectionSpace& space, int K,
                             const Eigen::VectorXi& dimensions) {
  const int rank = space.rank, r = space.subspaceDim;
  long count = static_cast<long>(K) - 1 + static_cast<long>(K) * r;
  if (r < rank) count += static_cast<long>(r) * (rank - r) + (rank - r) + 1;
  for (int k = 0; k < K; ++k) {
    const long d = dimensions(k);
    count += d * r - d * (d + 1) / 2 + d + (d < r && !form.commonResidual ? 1 : 0);
  }
  if (form.commonResidual) count += 1;
  return static_cast<int>(count);
}
