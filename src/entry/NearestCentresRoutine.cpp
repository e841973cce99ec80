// .Call routine of every curve's nearest centre: the coefficients (`coefs`,
// n x p doubles, read in place) and the centres of the partitions as
// products (`products` p x m, `offsets` m, `sizes` the centres of each
// partition, see NearestCentres.h), on `threads` threads; returns the
// n x (number of partitions) labels, integers.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "entry/Conversions.h"
#include "entry/RoutineErrors.h"
#include "model/starts/NearestCentres.h"
#include "model/kernels/RowBlocks.h"

using namespace conversions;

extern "C" SEXP RcorvalaNearestCentres(SEXP coefsSEXP, SEXP productsSEXP, SEXP offsetsSEXP,
                                       SEXP sizesSEXP, SEXP threadsSEXP) {
  BEGIN_RCPP
  Eigen::MatrixXd converted;
  const Eigen::Map<const Eigen::MatrixXd> coefs = viewMatrix(coefsSEXP, converted);
  const Eigen::MatrixXd products = readMatrix(productsSEXP);
  const Eigen::VectorXd offsets = readVector(offsetsSEXP);
  const Eigen::VectorXd sizeValues = readVector(sizesSEXP);
  std::vector<int> sizes;
  for (Eigen::Index s = 0; s < sizeValues.size(); ++s) {
    // in the int range before the cast, which is undefined beyond it
    if (!(sizeValues(s) >= 1 && sizeValues(s) <= static_cast<double>(INT_MAX)) ||
        sizeValues(s) != std::trunc(sizeValues(s))) {
      char text[32];
      std::snprintf(text, sizeof text, "%.6g", sizeValues(s));
      rejectInput("sizes must be positive whole numbers of at most " + std::to_string(INT_MAX) +
                  ", not " + text);
    }
    sizes.push_back(static_cast<int>(sizeValues(s)));
  }
  const long total = std::accumulate(sizes.begin(), sizes.end(), 0L);
  if (sizes.empty() || products.rows() != coefs.cols() || products.cols() != total ||
      offsets.size() != total)
    rejectInput("products must be p x sum(sizes) and offsets of length sum(sizes)");
  if (!products.allFinite() || !offsets.allFinite())
    rejectInput("products and offsets must not have missing or infinite values");
  const int threads = readInt(threadsSEXP, "threads");
  if (threads == NA_INTEGER || threads < 1) rejectInput("threads must be at least 1");
  const Eigen::MatrixXi labels =
      nearestCentres(coefs, products, offsets, sizes, rowblocks::usableThreads(threads));
  // integers, as R keeps labels: no conversion of n x (partitions) values
  Rcpp::IntegerMatrix out(static_cast<int>(labels.rows()), static_cast<int>(labels.cols()));
  std::copy(labels.data(), labels.data() + labels.size(), out.begin());
  return out;
  END_ROUTINE
}
