/*
 * Turns a caught C++ exception into an R condition: Rcpp builds it, then the classes chosen by
 * ownClasses() go in front of Rcpp's, so that R code can handle the error by class.
 */
#include "entry/RoutineErrors.h"

#include <new>
#include <vector>

namespace routines {

namespace {

bool isInputError(const std::exception& e) {
  return dynamic_cast<const std::invalid_argument*>(&e) != nullptr ||
         dynamic_cast<const Rcpp::not_compatible*>(&e) != nullptr ||
         dynamic_cast<const Rcpp::not_a_matrix*>(&e) != nullptr;
}

std::vector<const char*> ownClasses(const std::exception& e) {
  // Tested first because a ClassedError is a runtime_error: isInputError() would not match it,
  // even when its input() is true.
  if (const auto* classed = dynamic_cast<const ClassedError*>(&e))
    return {classed->rClass(), classed->input() ? "corvalaneInputError" : "corvalaneFitError",
            "corvalaneError"};
  if (isInputError(e)) return {"corvalaneInputError", "corvalaneError"};
  return {"corvalaneFitError", "corvalaneError"};
}

}  // namespace

SEXP conditionOf(const std::exception& e) {
  // Both Shields release their objects on return, so the caller must protect the result before R
  // allocates again.
  Rcpp::Shield<SEXP> condition(exception_to_r_condition(e));
  SEXP rcppClasses = Rf_getAttrib(condition, R_ClassSymbol);
  const std::vector<const char*> own = ownClasses(e);
  const R_xlen_t nbOwn = static_cast<R_xlen_t>(own.size());
  Rcpp::Shield<SEXP> classes(Rf_allocVector(STRSXP, nbOwn + Rf_xlength(rcppClasses)));
  for (R_xlen_t i = 0; i < nbOwn; ++i) SET_STRING_ELT(classes, i, Rf_mkChar(own[i]));
  for (R_xlen_t i = 0; i < Rf_xlength(rcppClasses); ++i)
    SET_STRING_ELT(classes, nbOwn + i, STRING_ELT(rcppClasses, i));
  Rf_setAttrib(condition, R_ClassSymbol, classes);
  return condition;
}

}  // namespace routines
