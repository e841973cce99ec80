#ifndef CORVALANE_REDUCEDMOMENTS_H
#define CORVALANE_REDUCEDMOMENTS_H

#include <vector>

#include "model/kernels/WeightedMoments.h"
#include "model/reduce/Reducer.h"

// moments (one per cluster, of this process's rows, r coordinates each) :=
// those of every process's rows: each process's weight, mean and lower
// triangle of the scatter gathered, then merged in process order from
// process 0's (WeightedMoments::merge), so every process gets the same bits.
// With one process they are left as they were.
void reduceMoments(Reducer& reducer, std::vector<WeightedMoments>& moments, Eigen::Index r);

#endif
