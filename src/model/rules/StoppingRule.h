#ifndef CORVALANE_STOPPINGRULE_H
#define CORVALANE_STOPPINGRULE_H

#include <cmath>

// Why an EM run stopped. converged: the stopping rule held; notFinite: the
// log-likelihood did not change by a number (-infinity twice), which also
// ends the run; then the iteration limit, and a cluster left empty.
enum class StopReason { converged, notFinite, iterationLimit, emptyCluster };

inline const char* stopReasonName(StopReason reason) {
  switch (reason) {
    case StopReason::converged: return "converged";
    case StopReason::notFinite: return "notFinite";
    case StopReason::iterationLimit: return "iterationLimit";
    case StopReason::emptyCluster: return "emptyCluster";
  }
  return "";
}

// The engine's one stopping rule: a run ends when |L_t - L_{t-1}| <= epsilon,
// or <= epsilon |L_t| with the relative rule (a log-likelihood that grows
// with n then stops at the same relative change).
struct StoppingRule {
  double epsilon = 0.0;
  bool relative = false;

  const char* name() const { return relative ? "relative" : "absolute"; }
  // Written as "not more than", so that a NaN change (from -infinity to
  // -infinity) also ends the run.
  bool ends(double current, double previous) const {
    const double tolerance = relative ? epsilon * std::abs(current) : epsilon;
    return !(std::abs(current - previous) > tolerance);
  }
  // What ends() said, as a reason: converged only for a change that is a number.
  StopReason reason(double current, double previous) const {
    return std::isnan(current - previous) ? StopReason::notFinite : StopReason::converged;
  }
};

#endif
