#ifndef CORVALANE_CONVERSIONS_H
#define CORVALANE_CONVERSIONS_H

// Reading R values into dense Eigen objects and writing results back. Every
// failure is a C++ exception (std::invalid_argument for an unusable input),
// which the routines turn into a classed R condition (RoutineErrors.h).

#include <Rcpp.h>
#include <RcppEigen.h>

#include <string>
#include <vector>

#include "model/rules/Degenerate.h"

namespace conversions {

SEXP asS4(SEXP x);                                   // "not an S4 object"
SEXP readSlot(SEXP object, const char* name);        // "no such slot"
void writeSlot(SEXP object, const char* name, SEXP value);
std::string readString(SEXP x);                      // "expecting a single string"

Eigen::MatrixXd readMatrix(SEXP x);                  // "not compatible with REALSXP", "not a matrix"
// A view of x: R's own memory when x is a matrix of doubles whose dim matches
// its length, else `converted`, its copy by readMatrix (which checks it).
// Read-only access, so that a matrix R keeps in a wrapper (after a change of
// its attributes) is read where it lies instead of copied into the wrapper.
Eigen::Map<const Eigen::MatrixXd> viewMatrix(SEXP x, Eigen::MatrixXd& converted);
Eigen::VectorXd readVector(SEXP x);                  // "not compatible with REALSXP"
// "expecting a single value", "not compatible with INTSXP"; a number that is not
// whole, or complex with an imaginary part, is refused under `name`; NA, NaN and
// numbers beyond the int range are NA_INTEGER.
int readInt(SEXP x, const char* name);
double readDouble(SEXP x);                           // "expecting a single value", "not compatible with REALSXP"
bool readBool(SEXP x, const char* name);             // as readInt; NA, NaN and numbers other than 0 and 1 are refused

Rcpp::NumericMatrix toR(const Eigen::MatrixXd& m);
Rcpp::NumericMatrix toR(const Eigen::MatrixXi& m);
Rcpp::NumericVector toR(const Eigen::VectorXd& v);
Rcpp::NumericVector toR(const Eigen::VectorXi& v);

// Dimensions, truncated toward zero: NaN and values of -1 or less are refused
// under `name` (truncation keeps (-1, 0) at 0), values beyond the int range
// become INT_MAX, which the M-step and the scoring then refuse as more
// components than there are; a cast outside the int range would be undefined.
Eigen::VectorXi truncateTowardZero(const Eigen::VectorXd& values, const std::string& name);

// R's own check for a user interrupt, so that R raises the condition of what
// stopped a long loop (an interrupt, or the error of a time limit) and its
// handlers see it; the jump is caught and rethrown as a C++ exception, so that
// everything the loop holds is released before R resumes it.
void checkInterrupt();

// The named input is unusable: a std::invalid_argument whose text names it.
[[noreturn]] void rejectInput(const std::string& message);

// The element `name` of the R list `list`, given to the entry as `listName`;
// "<listName> has no element "<name>"" when absent.
SEXP listElement(SEXP list, const char* name, const std::string& listName);

// A degenerate report as R values: one reason per cluster, named by its rule
// (model/rules/Degenerate.h), and the clusters' numbers (0: all, pooled).
Rcpp::CharacterVector degenerateReasons(const std::vector<DegenerateCluster>& clusters);
Rcpp::IntegerVector degenerateClusterNumbers(const std::vector<DegenerateCluster>& clusters);

}  // namespace conversions

#endif
