#ifndef CORVALANE_ROUTINE_ERRORS_H
#define CORVALANE_ROUTINE_ERRORS_H

// How the errors of the .Call routines reach R: as error conditions whose
// class says what failed, so that R code handles them by class and never by
// their text. Every condition is a "corvalaneError" and either a
// "corvalaneInputError" (an argument the routine refuses: a
// std::invalid_argument or an Rcpp conversion error) or a
// "corvalaneFitError" (the computation itself failed); a ClassedError adds a
// class of its own in front. The condition is Rcpp's (message, call,
// cppstack, then the C++ type and "C++Error"), with these classes first.

#include <Rcpp.h>

#include <stdexcept>
#include <string>

namespace routines {

// An error R tells apart by the class `rClass`: an input error when `input`,
// else a fit error.
class ClassedError : public std::runtime_error {
 public:
  ClassedError(const std::string& message, const char* rClass, bool input)
      : std::runtime_error(message), rClass_(rClass), input_(input) {}
  const char* rClass() const { return rClass_; }
  bool input() const { return input_; }

 private:
  const char* rClass_;
  bool input_;
};

// The R condition of an exception, with the classes above (protected by the caller).
SEXP conditionOf(const std::exception& e);

}  // namespace routines

// BEGIN_RCPP ... END_ROUTINE: as BEGIN_RCPP ... END_RCPP, but a C++
// exception becomes the classed condition of routines::conditionOf().
#define END_ROUTINE                                                                      \
  }                                                                                      \
  catch (Rcpp::internal::InterruptedException & __ex__) {                                \
    rcpp_output_type = 1;                                                                \
  }                                                                                      \
  catch (Rcpp::LongjumpException & __ex__) {                                             \
    rcpp_output_type = 3;                                                                \
    rcpp_output_condition = __ex__.token;                                                \
  }                                                                                      \
  catch (std::exception & __ex__) {                                                      \
    rcpp_output_type = 2;                                                                \
    rcpp_output_condition = PROTECT(routines::conditionOf(__ex__));                      \
    ++nprot;                                                                             \
  }                                                                                      \
  catch (...) {                                                                          \
    rcpp_output_type = 2;                                                                \
    rcpp_output_condition = PROTECT(string_to_try_error("c++ exception (unknown reason)")); \
    ++nprot;                                                                             \
  }                                                                                      \
  if (rcpp_output_type == 1) Rf_onintr();                                                \
  if (rcpp_output_type == 2) {                                                           \
    SEXP expr = PROTECT(Rf_lang2(stop_sym, rcpp_output_condition));                      \
    ++nprot;                                                                             \
    Rf_eval(expr, R_BaseEnv);                                                            \
  }                                                                                      \
  if (rcpp_output_type == 3) Rcpp::internal::resumeJump(rcpp_output_condition);          \
  UNPROTECT(nprot);                                                                      \
  return R_NilValue;

#endif
