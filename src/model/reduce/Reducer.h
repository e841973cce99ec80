#ifndef CORVALANE_REDUCER_H
#define CORVALANE_REDUCER_H

// The processes that hold the curves of one fit, each a share of the rows,
// and the collective operations every global quantity of a fit goes through:
// each process computes the part of its own rows, and the parts are combined
// in process order (0, 1, 2, ...), so that every process gets the same bits
// and the fit does not depend on which backend combines them.
//
// Every process makes the same calls in the same order: a fit calls them
// only at points and with counts that depend on global quantities, never on
// its own rows (a process may hold none). The operations work on contiguous
// doubles so that a backend over MPI can implement them directly: sum and
// max as one MPI_Allgather followed by the adds in rank order (an
// MPI_Allreduce adds in an order of the library's choosing, which need not
// be the same for every process count), gather as MPI_Allgather, and
// abandon as the signal that lets the others stop rather than wait.

#include <Eigen/Core>
#include <memory>
#include <stdexcept>

class Reducer {
public:
  virtual ~Reducer() = default;

  virtual int nbProcesses() const = 0;
  virtual int rank() const = 0;  // this process's, in [0, nbProcesses())

  // values[0, count) := their sums over the processes: process 0's value,
  // plus process 1's, and so on in order. With one process, unchanged.
  virtual void sum(double* values, Eigen::Index count) = 0;
  // values[0, count) := their largest over the processes; no value is NaN.
  virtual void max(double* values, Eigen::Index count) = 0;
  // all[q * count + j] := values[j] of process q, for every process q; every
  // process gives the same count, and all has room for nbProcesses() * count.
  virtual void gather(const double* values, Eigen::Index count, double* all) = 0;
  // Called by a process that stops making the calls after an error of its
  // own: the others' calls then throw AbandonedCollective instead of
  // waiting for it for ever.
  virtual void abandon() noexcept {}
};

// What a call throws in a process whose partner abandoned the collective calls.
struct AbandonedCollective : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The fit in one process, the default: the values are left as they are.
std::shared_ptr<Reducer> singleProcess();

// One value through the reducer.
double summedOverProcesses(Reducer& reducer, double value);
double largestOverProcesses(Reducer& reducer, double value);
// Whether the flag is set in some process.
bool anyProcess(Reducer& reducer, bool flag);

#endif
