#include "entry/Conversions.h"

#include <stdexcept>

namespace conversions {

namespace {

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

void requireScalar(SEXP x) {
  if (Rf_length(x) != 1) throw std::invalid_argument("expecting a single value");
}

}  // namespace

SEXP asS4(SEXP x) {
  if (!Rf_isS4(x)) throw std::invalid_argument("not an S4 object");
  return x;
}

SEXP readSlot(SEXP object, const char* name) {
  SEXP symbol = Rf_install(name);
  if (!R_has_slot(object, symbol)) throw std::invalid_argument(std::string("no such slot: ") + name);
  return R_do_slot(object, symbol);
}

void writeSlot(SEXP object, const char* name, SEXP value) {
  SEXP symbol = Rf_install(name);
  if (!R_has_slot(object, symbol)) throw std::invalid_argument(std::string("no such slot: ") + name);
  Rcpp::Shield<SEXP> protectedValue(value);
  R_do_slot_assign(object, symbol, protectedValue);
}

bool hasSlot(SEXP object, const char* name) { return R_has_slot(object, Rf_install(name)); }

std::string readString(SEXP x) {
  if (TYPEOF(x) != STRSXP || Rf_length(x) != 1 || STRING_ELT(x, 0) == NA_STRING)
    throw std::invalid_argument("expecting a single string");
  return std::string(CHAR(STRING_ELT(x, 0)));
}

Eigen::MatrixXd readMatrix(SEXP x) {
  if (!coercibleToNumber(x)) throw std::invalid_argument("not compatible with REALSXP");
  Rcpp::NumericVector values(x);
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (Rf_isNull(dim) || Rf_length(dim) != 2) throw std::invalid_argument("not a matrix");
  const int nrow = INTEGER(dim)[0];
  const int ncol = INTEGER(dim)[1];
  return Eigen::Map<const Eigen::MatrixXd>(values.begin(), nrow, ncol);
}

Eigen::VectorXd readVector(SEXP x) {
  if (!coercibleToNumber(x)) throw std::invalid_argument("not compatible with REALSXP");
  Rcpp::NumericVector values(x);
  return Eigen::Map<const Eigen::VectorXd>(values.begin(), values.size());
}

int readInt(SEXP x) {
  if (!coercibleToNumber(x)) throw std::invalid_argument("not compatible with INTSXP");
  requireScalar(x);
  return Rcpp::as<int>(x);
}

double readDouble(SEXP x) {
  if (!coercibleToNumber(x)) throw std::invalid_argument("not compatible with REALSXP");
  requireScalar(x);
  return Rcpp::as<double>(x);
}

bool readBool(SEXP x) {
  if (!coercibleToNumber(x)) throw std::invalid_argument("not compatible with LGLSXP");
  requireScalar(x);
  return Rcpp::as<bool>(x);
}

Rcpp::NumericMatrix toR(const Eigen::MatrixXd& m) {
  Rcpp::NumericMatrix out(static_cast<int>(m.rows()), static_cast<int>(m.cols()));
  std::copy(m.data(), m.data() + m.size(), out.begin());
  return out;
}

Rcpp::NumericMatrix toR(const Eigen::MatrixXi& m) { return toR(Eigen::MatrixXd(m.cast<double>())); }

Rcpp::NumericVector toR(const Eigen::VectorXd& v) {
  Rcpp::NumericVector out(static_cast<R_xlen_t>(v.size()));
  std::copy(v.data(), v.data() + v.size(), out.begin());
  return out;
}

Rcpp::NumericVector toR(const Eigen::VectorXi& v) { return toR(Eigen::VectorXd(v.cast<double>())); }

void rejectInput(const std::string& message) { throw std::invalid_argument(message); }

}  // namespace conversions
