/*
 * Checks R values and turns them into Eigen objects, strings and scalars, and copies results back
 * into R vectors. The matrix, vector and double readers share one path: the type is tested, then
 * the shape or length where it matters, then coerced() gives the object itself or a converted one,
 * shielded while its numbers are copied out. Whole numbers and flags are read straight from R's
 * storage instead, because coercion would alter some of them silently. Nothing is remembered
 * between calls, so callers keep alive the R objects behind any SEXP or view they receive.
 */
#include "entry/Conversions.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace conversions {

namespace {

// Strings are left out although R could coerce them, so "12" is refused rather than parsed; NULL
// and lists fail here too.
bool coercibleToNumber(SEXP x) {
  switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
      return true;
    default:
      return false;
  }
}

// Keeps the later reads of element 0 in bounds. Only the length counts, so a 1 x 1 matrix passes
// and an empty vector does not.
void requireScalar(SEXP x) {
  if (Rf_length(x) != 1) throw std::invalid_argument("expecting a single value");
}

// unwindProtect hands its callback a single void pointer, so both arguments of the coercion travel
// in this struct.
struct Coercion {
  SEXP value;
  SEXPTYPE type;
};

SEXP coerceNow(void* data) {
  const Coercion* c = static_cast<const Coercion*>(data);
  return Rf_coerceVector(c->value, c->type);
}

// R's coercion may warn (NAs from out-of-range numbers, discarded imaginary
// parts), and a handler or options(warn = 2) turns the warning into a jump
// out of this frame. Under unwindProtect the jump becomes a C++ exception, so
// the copies the caller already owns are released before R resumes it.
SEXP coerced(SEXP x, SEXPTYPE type) {
  // With no conversion needed the result is x itself, otherwise a new unprotected object, so
  // callers put it in a Shield at once.
  if (TYPEOF(x) == static_cast<int>(type)) return x;
  Coercion c{x, type};
  return Rcpp::unwindProtect(coerceNow, &c);
}

// prod(dim) == length, with both dimensions non-negative: a dim attribute
// set from C without R's check would otherwise make the copy read past the data.
void requireConsistentDim(SEXP x, SEXP dim, int& nrow, int& ncol) {
  // Reads two entries of dim without checking its length; readMatrix has to do that first.
  if (TYPEOF(dim) != INTSXP) throw std::invalid_argument("not a matrix (its dim is not integer)");
  nrow = INTEGER(dim)[0];
  ncol = INTEGER(dim)[1];
  if (nrow == NA_INTEGER || ncol == NA_INTEGER || nrow < 0 || ncol < 0)
    throw std::invalid_argument("not a matrix (negative or missing dim)");
  // Multiplied as doubles because an int product can overflow: 65536 x 65536 is 2^32.
  if (static_cast<double>(nrow) * static_cast<double>(ncol) != static_cast<double>(Rf_xlength(x)))
    throw std::invalid_argument("not a matrix (its dim " + std::to_string(nrow) + " x " +
                                std::to_string(ncol) + " does not match its length " +
                                std::to_string(static_cast<long long>(Rf_xlength(x))) + ")");
}

}  // namespace

SEXP asS4(SEXP x) {
  if (!Rf_isS4(x)) throw std::invalid_argument("not an S4 object");
  return x;
}

SEXP readSlot(SEXP object, const char* name) {
  SEXP symbol = Rf_install(name);
  // Tested first so that a missing slot ends in a C++ exception, not in an R error that jumps past
  // destructors.
  if (!R_has_slot(object, symbol)) throw std::invalid_argument(std::string("no such slot: ") + name);
  return R_do_slot(object, symbol);
}

void writeSlot(SEXP object, const char* name, SEXP value) {
  SEXP symbol = Rf_install(name);
  if (!R_has_slot(object, symbol)) throw std::invalid_argument(std::string("no such slot: ") + name);
  // Callers pass fresh values, such as the result of Rcpp::wrap, that nothing else protects, and
  // the assignment may allocate.
  Rcpp::Shield<SEXP> protectedValue(value);
  R_do_slot_assign(object, symbol, protectedValue);
}

std::string readString(SEXP x) {
  // NA_STRING is one shared object, so comparing pointers is enough; without this test an NA would
  // be read as the text "NA".
  if (TYPEOF(x) != STRSXP || Rf_length(x) != 1 || STRING_ELT(x, 0) == NA_STRING)
    throw std::invalid_argument("expecting a single string");
  return std::string(CHAR(STRING_ELT(x, 0)));
}

Eigen::MatrixXd readMatrix(SEXP x) {
  if (!coercibleToNumber(x)) throw std::invalid_argument("not compatible with REALSXP");
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (Rf_isNull(dim) || Rf_length(dim) != 2) throw std::invalid_argument("not a matrix");
  int nrow = 0, ncol = 0;
  requireConsistentDim(x, dim, nrow, ncol);
  // The shape is checked on x beforehand, so a bad dim costs no conversion. The return below
  // copies the numbers before the Shield lets go of them.
  Rcpp::Shield<SEXP> values(coerced(x, REALSXP));
  return Eigen::Map<const Eigen::MatrixXd>(REAL_RO(values), nrow, ncol);
}

namespace {

// Applies the conditions of readMatrix but answers false instead of throwing, so that viewMatrix
// falls through to readMatrix and its error message. The two sets of conditions must stay in step.
bool isDoubleMatrix(SEXP x) {
  if (TYPEOF(x) != REALSXP) return false;
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || Rf_length(dim) != 2) return false;
  const int nrow = INTEGER(dim)[0], ncol = INTEGER(dim)[1];
  return nrow != NA_INTEGER && ncol != NA_INTEGER && nrow >= 0 && ncol >= 0 &&
         static_cast<double>(nrow) * ncol == static_cast<double>(Rf_xlength(x));
}

}  // namespace

// The view owns nothing: x or `converted`, whichever it points into, must outlive it. `converted`
// is left untouched when x is viewed directly, which fillCache relies on to tell the two cases
// apart.
Eigen::Map<const Eigen::MatrixXd> viewMatrix(SEXP x, Eigen::MatrixXd& converted) {
  if (isDoubleMatrix(x)) {
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    return Eigen::Map<const Eigen::MatrixXd>(REAL_RO(x), INTEGER(dim)[0], INTEGER(dim)[1]);
  }
  converted = readMatrix(x);
  return Eigen::Map<const Eigen::MatrixXd>(converted.data(), converted.rows(), converted.cols());
}

Eigen::VectorXd readVector(SEXP x) {
  if (!coercibleToNumber(x)) throw std::invalid_argument("not compatible with REALSXP");
  Rcpp::Shield<SEXP> values(coerced(x, REALSXP));
  return Eigen::Map<const Eigen::VectorXd>(REAL_RO(values), Rf_xlength(values));
}

namespace {

std::string formatNumber(double value) {
  char text[32];
  // Fifteen significant digits show 2.7 as "2.7", and even a negative number with a three-digit
  // exponent fits the buffer.
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// A count given as a double or a complex number: read only when it is a whole
// real number. R's coercion would truncate 2.7 to 2 and drop an imaginary part;
// NaN and values beyond the int range are NA, which the caller names.
int wholeNumber(double re, double im, const char* name) {
  if (im != 0.0) rejectInput(std::string(name) + " must be a real number, not complex");
  // Comes before the fraction test, so an infinite or huge value is NA rather than "not whole".
  // The bound is symmetric: 2147483647 passes, while -2147483648, the bit pattern of NA_INTEGER,
  // does not.
  if (std::isnan(re) || !(std::fabs(re) <= static_cast<double>(INT_MAX))) return NA_INTEGER;
  if (re != std::trunc(re))
    rejectInput(std::string(name) + " must be a whole number, not " + formatNumber(re));
  return static_cast<int>(re);
}

}  // namespace

int readInt(SEXP x, const char* name) {
  if (!coercibleToNumber(x)) throw std::invalid_argument("not compatible with INTSXP");
  requireScalar(x);
  switch (TYPEOF(x)) {
    case LGLSXP:
      return LOGICAL(x)[0];  // NA_LOGICAL is NA_INTEGER
    case INTSXP:
      return INTEGER(x)[0];
    case REALSXP:
      return wholeNumber(REAL(x)[0], 0.0, name);
    case CPLXSXP:
      // A missing real part drops the imaginary one, so a complex NA is reported as NA and not
      // refused as complex.
      return wholeNumber(COMPLEX(x)[0].r, std::isnan(COMPLEX(x)[0].r) ? 0.0 : COMPLEX(x)[0].i, name);
    default:  // RAWSXP
      return RAW(x)[0];
  }
}

// NA, NaN and infinities pass through; callers must test for them.
double readDouble(SEXP x) {
  if (!coercibleToNumber(x)) throw std::invalid_argument("not compatible with REALSXP");
  requireScalar(x);
  Rcpp::Shield<SEXP> value(coerced(x, REALSXP));
  return REAL(value)[0];
}

bool readBool(SEXP x, const char* name) {
  if (!coercibleToNumber(x)) throw std::invalid_argument("not compatible with LGLSXP");
  requireScalar(x);
  // Read without R's coercion, which makes NA and any non-zero number TRUE.
  double value = 0.0;
  switch (TYPEOF(x)) {
    case LGLSXP:
      value = LOGICAL(x)[0] == NA_LOGICAL ? NA_REAL : LOGICAL(x)[0];
      break;
    case INTSXP:
      value = INTEGER(x)[0] == NA_INTEGER ? NA_REAL : INTEGER(x)[0];
      break;
    case REALSXP:
      value = REAL(x)[0];
      break;
    case CPLXSXP:
      // 0.5 stands for any non-zero or NaN imaginary part: being neither 0 nor 1, it reaches the
      // refusal at the end.
      value = COMPLEX(x)[0].i == 0.0 ? COMPLEX(x)[0].r : 0.5;
      break;
    default:  // RAWSXP
      value = RAW(x)[0];
  }
  if (std::isnan(value)) throw std::invalid_argument(std::string(name) + " is NA; it must be TRUE or FALSE");
  if (value != 0.0 && value != 1.0)
    throw std::invalid_argument(std::string(name) + " must be TRUE or FALSE (or 0 or 1)");
  return value == 1.0;
}

Rcpp::NumericMatrix toR(const Eigen::MatrixXd& m) {
  Rcpp::NumericMatrix out(static_cast<int>(m.rows()), static_cast<int>(m.cols()));
  // Both sides store columns one after the other, so one flat copy keeps the layout.
  std::copy(m.data(), m.data() + m.size(), out.begin());
  return out;
}

// Every int is exact as a double, so nothing is lost, but R receives doubles, not integers.
Rcpp::NumericMatrix toR(const Eigen::MatrixXi& m) { return toR(Eigen::MatrixXd(m.cast<double>())); }

Rcpp::NumericVector toR(const Eigen::VectorXd& v) {
  Rcpp::NumericVector out(static_cast<R_xlen_t>(v.size()));
  std::copy(v.data(), v.data() + v.size(), out.begin());
  return out;
}

Rcpp::NumericVector toR(const Eigen::VectorXi& v) { return toR(Eigen::VectorXd(v.cast<double>())); }

Eigen::VectorXi truncateTowardZero(const Eigen::VectorXd& values, const std::string& name) {
  Eigen::VectorXi out(values.size());
  for (long k = 0; k < values.size(); ++k) {
    // Written as a negation so that NaN, which fails every comparison, is refused too. Entries are
    // numbered from 1, as in R.
    if (!(values(k) > -1.0))
      rejectInput(name + " must hold non-negative numbers (entry " + std::to_string(k + 1) + ")");
    out(k) = values(k) < static_cast<double>(INT_MAX) ? static_cast<int>(values(k)) : INT_MAX;
  }
  return out;
}

namespace {

SEXP checkInterruptNow(void*) {
  R_CheckUserInterrupt();
  return R_NilValue;
}

}  // namespace

// Enters R's API, so it belongs on R's main thread, outside parallel regions.
void checkInterrupt() { Rcpp::unwindProtect(checkInterruptNow, nullptr); }

void rejectInput(const std::string& message) { throw std::invalid_argument(message); }

// Names must match exactly and the first of duplicates wins. A list without names fails the STRSXP
// test at each element and ends in the rejection.
SEXP listElement(SEXP list, const char* name, const std::string& listName) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t i = 0; i < Rf_xlength(list); ++i)
    if (TYPEOF(names) == STRSXP && std::string(CHAR(STRING_ELT(names, i))) == name)
      return VECTOR_ELT(list, i);
  rejectInput(listName + " has no element \"" + name + "\"");
}

Rcpp::CharacterVector degenerateReasons(const std::vector<DegenerateCluster>& clusters) {
  Rcpp::CharacterVector reasons(static_cast<R_xlen_t>(clusters.size()));
  Rcpp::CharacterVector rules(static_cast<R_xlen_t>(clusters.size()));
  for (std::size_t c = 0; c < clusters.size(); ++c) {
    reasons[c] = degenerateReason(clusters[c]);
    rules[c] = degenerateRuleName(clusters[c].rule);
  }
  reasons.attr("names") = rules;
  return reasons;
}

// Keeps the order of `clusters`, so entry c here belongs to entry c of degenerateReasons for the
// same report.
Rcpp::IntegerVector degenerateClusterNumbers(const std::vector<DegenerateCluster>& clusters) {
  Rcpp::IntegerVector out(static_cast<R_xlen_t>(clusters.size()));
  for (std::size_t c = 0; c < clusters.size(); ++c) out[c] = clusters[c].cluster;
  return out;
}

}  // namespace conversions
