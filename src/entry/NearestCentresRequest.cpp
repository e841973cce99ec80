// Every curve's nearest centre, for the clustering entry point: the
// coefficients (slot "coefs", n x p doubles, read in place) and the centres
// of the partitions as products (slot "nearestCentres": `products` p x m,
// `offsets` m, `sizes`, see NearestCentres.h), on "threads" threads; writes
// the n x (number of partitions) labels into "cls".

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "entry/Conversions.h"
#include "entry/Requests.h"
#include "model/starts/NearestCentres.h"
#include "model/kernels/RowBlocks.h"

using namespace conversions;

SEXP nearestCentresAndWrite(SEXP input, SEXP output) {
  Eigen::MatrixXd converted;
  const Eigen::Map<const Eigen::MatrixXd> coefs = viewMatrix(readSlot(input, "coefs"), converted);
  SEXP request = readSlot(input, "nearestCentres");
  if (TYPEOF(request) != VECSXP) rejectInput("nearestCentres must be a list");
  const Eigen::MatrixXd products = readMatrix(listElement(request, "products", "nearestCentres"));
  const Eigen::VectorXd offsets = readVector(listElement(request, "offsets", "nearestCentres"));
  const Eigen::VectorXd sizeValues = readVector(listElement(request, "sizes", "nearestCentres"));
  std::vector<int> sizes;
  for (Eigen::Index s = 0; s < sizeValues.size(); ++s) {
    // in the int range before the cast, which is undefined beyond it
    if (!(sizeValues(s) >= 1 && sizeValues(s) <= static_cast<double>(INT_MAX)) ||
        sizeValues(s) != std::trunc(sizeValues(s))) {
      char text[32];
      std::snprintf(text, sizeof text, "%.6g", sizeValues(s));
      rejectInput("nearestCentres$sizes must be positive whole numbers of at most " + std::to_string(INT_MAX) +
                  ", not " + text);
    }
    sizes.push_back(static_cast<int>(sizeValues(s)));
  }
  const long total = std::accumulate(sizes.begin(), sizes.end(), 0L);
  if (sizes.empty() || products.rows() != coefs.cols() || products.cols() != total ||
      offsets.size() != total)
    rejectInput("nearestCentres must hold p x sum(sizes) products and sum(sizes) offsets");
  if (!products.allFinite() || !offsets.allFinite())
    rejectInput("nearestCentres has missing or infinite values");
  const int threads = readInt(readSlot(input, "threads"), "threads");
  if (threads == NA_INTEGER || threads < 1) rejectInput("threads must be at least 1");
  const Eigen::MatrixXi labels =
      nearestCentres(coefs, products, offsets, sizes, rowblocks::usableThreads(threads));
  // integers, as R keeps labels: no conversion of n x (partitions) values
  Rcpp::IntegerMatrix out(static_cast<int>(labels.rows()), static_cast<int>(labels.cols()));
  std::copy(labels.data(), labels.data() + labels.size(), out.begin());
  writeSlot(output, "cls", out);
  return output;
}
