/*
 * Supplies the reducer of a fit held by one process, where combining is the identity, and helpers
 * that pass a single value or flag through any reducer. The helpers are collective calls too, so
 * every process must make them.
 */
#include "model/reduce/Reducer.h"

#include <algorithm>

namespace {

class SingleProcess : public Reducer {
public:
  int nbProcesses() const override { return 1; }
  int rank() const override { return 0; }
  void sum(double*, Eigen::Index) override {}
  void max(double*, Eigen::Index) override {}
  // Still has to copy: callers read the result from all, not from values.
  void gather(const double* values, Eigen::Index count, double* all) override {
    std::copy(values, values + count, all);
  }
};

}  // namespace

// One instance serves every fit: it holds no state.
std::shared_ptr<Reducer> singleProcess() {
  static const std::shared_ptr<Reducer> instance = std::make_shared<SingleProcess>();
  return instance;
}

double summedOverProcesses(Reducer& reducer, double value) {
  reducer.sum(&value, 1);
  return value;
}

double largestOverProcesses(Reducer& reducer, double value) {
  reducer.max(&value, 1);
  return value;
}

// The flag travels as 1 or 0, so the maximum is positive as soon as one process sets it.
bool anyProcess(Reducer& reducer, bool flag) { return largestOverProcesses(reducer, flag ? 1.0 : 0.0) > 0.0; }
