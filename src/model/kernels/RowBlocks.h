#ifndef CORVALANE_ROWBLOCKS_H
#define CORVALANE_ROWBLOCKS_H

// Passes over the curves in blocks of a fixed number of rows, shared among
// threads (those of WorkerPool, where the compiler has OpenMP: its flags
// also link the threads library, and omp_get_num_procs counts the
// processors). Every partial result belongs to a block and blocks are merged in
// their order, so the summation order is fixed by the data, not by the
// threads: any thread count gives the same numbers.

#include <Eigen/Core>
#include <algorithm>
#include <exception>
#include <mutex>

#include "model/kernels/WorkerPool.h"

#ifdef _OPENMP
#include <omp.h>
#endif
#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace rowblocks {

namespace detail {

// Set in the child of a fork. A pool's threads do not survive a fork, and a
// child that starts a pass after its parent did would wait for them for ever
// (R forks for parallel::mclapply and the multicore future plan), so a
// forked child runs every pass in its calling thread.
inline bool& forkedChild() {
  static bool forked = false;
  return forked;
}

inline void markForkedChild() { forkedChild() = true; }

// For callers that never loaded the library through R; registering twice
// only sets the flag twice.
inline bool inForkedChild() {
#if !defined(_WIN32)
  static const int watching = pthread_atfork(nullptr, nullptr, markForkedChild);
  static_cast<void>(watching);
#endif
  return forkedChild();
}

}  // namespace detail

// Registers the fork handler. The library does so when it is loaded: a
// process that forks before its first fit (after another library's OpenMP
// code started the runtime's threads) must still know its children.
inline void watchForks() {
#if !defined(_WIN32)
  pthread_atfork(nullptr, nullptr, detail::markForkedChild);
#endif
}

// 512 rows of 20 coordinates (80 kB) stay in a core's L2 cache together with
// what is computed from them.
constexpr Eigen::Index blockRows = 512;

// The fewest rows a pass gives each of its threads. Starting and joining a
// team costs tens of microseconds, more on a busy machine, where the join
// waits for any thread the system has descheduled; a pass over fewer rows
// per thread costs less than that, and a fit of a few thousand curves makes
// tens of thousands of passes. 8192 rows are some 0.1 ms in the cheapest
// pass. Tests lower it, to run small data on several threads; it changes
// no result.
namespace detail {
inline Eigen::Index& minRowsSetting() {
  static Eigen::Index rows = 16 * blockRows;
  return rows;
}
}  // namespace detail

inline Eigen::Index minRowsPerThread() { return detail::minRowsSetting(); }

// Sets it (at least 1) and returns the previous value; not while a pass runs.
inline Eigen::Index setMinRowsPerThread(Eigen::Index rows) {
  const Eigen::Index previous = detail::minRowsSetting();
  detail::minRowsSetting() = std::max<Eigen::Index>(1, rows);
  return previous;
}

inline Eigen::Index blockCount(Eigen::Index nbRows, Eigen::Index rows = blockRows) {
  return nbRows > 0 ? (nbRows + rows - 1) / rows : 0;
}

// At most the processors there are, and 1 without OpenMP or in a forked
// child: more threads would only take turns (the results are the same for
// any number).
inline int usableThreads(int requested) {
#ifdef _OPENMP
  if (detail::inForkedChild()) return 1;
  return std::max(1, std::min(requested, omp_get_num_procs()));
#else
  static_cast<void>(requested);
  return 1;
#endif
}

// body(block, firstRow, nbRows, thread) for every block of `rows` rows of an
// nbRows-row matrix (the last block may be shorter), on up to `threads`
// threads, each with at least minRows rows (minRowsPerThread() when 0);
// `thread` in [0, threads) indexes the caller's per-thread storage.
// Without OpenMP everything runs in the calling thread. A body must not call
// R. An exception in a body stops no other block; the first one is rethrown
// here once all have finished.
template <class Body>
void forEachBlock(Eigen::Index nbRows, Eigen::Index rows, int threads, Body&& body,
                  Eigen::Index minRows = 0) {
  const Eigen::Index nbBlocks = blockCount(nbRows, rows);
  std::exception_ptr failure;
  std::mutex failureLock;
  auto run = [&](Eigen::Index b, int thread) {
    try {
      const Eigen::Index first = b * rows;
      body(b, first, std::min(rows, nbRows - first), thread);
    } catch (...) {
      std::lock_guard<std::mutex> guard(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };
#ifdef _OPENMP
  const Eigen::Index worthy = nbRows / (minRows > 0 ? minRows : minRowsPerThread());
  const int nbThreads =
      static_cast<int>(std::max<Eigen::Index>(1, std::min<Eigen::Index>({threads, nbBlocks, worthy})));
  if (nbThreads > 1 && !detail::inForkedChild()) {
    WorkerPool::instance().run(nbBlocks, nbThreads, run);
  } else {
    for (Eigen::Index b = 0; b < nbBlocks; ++b) run(b, 0);
  }
#else
  static_cast<void>(threads);
  static_cast<void>(minRows);
  for (Eigen::Index b = 0; b < nbBlocks; ++b) run(b, 0);
#endif
  if (failure) std::rethrow_exception(failure);
}

// Asks the processor for rows [first, first + m) of the nbColumns columns of
// a column-major matrix (leading dimension ld), ahead of their use: a pass
// reads its block's columns in pieces of a few kB, too short for the
// processor to detect the streams itself, so without this a block starts
// with a wait for memory in every column. Does nothing where the compiler
// has no prefetch.
inline void prefetchRows(const double* data, Eigen::Index ld, Eigen::Index nbColumns, Eigen::Index first,
                         Eigen::Index m) {
#if defined(__GNUC__)
  for (Eigen::Index j = 0; j < nbColumns; ++j) {
    const double* column = data + j * ld + first;
    for (Eigen::Index i = 0; i < m; i += 8) __builtin_prefetch(column + i, 0, 2);  // 8 doubles a cache line
  }
#else
  static_cast<void>(data);
  static_cast<void>(ld);
  static_cast<void>(nbColumns);
  static_cast<void>(first);
  static_cast<void>(m);
#endif
}

// The blocks of a run of forEachBlockInRuns.
constexpr Eigen::Index blocksPerRun = 8;

// forEachBlock over blocks of blockRows rows, each thread taking runs of
// blocksPerRun consecutive blocks (a run starts at a multiple of them); within a run, prefetch(first, nbRows) of the next
// block is called before body of a block, so that the next block's rows can
// come from memory while this one is computed (see prefetchRows).
template <class Body, class Prefetch>
void forEachBlockInRuns(Eigen::Index nbRows, int threads, Body&& body, Prefetch&& prefetch) {
  const Eigen::Index runRows = blocksPerRun * blockRows;
  forEachBlock(nbRows, runRows, threads, [&](Eigen::Index, Eigen::Index first, Eigen::Index rows, int thread) {
    for (Eigen::Index start = first; start < first + rows; start += blockRows) {
      const Eigen::Index m = std::min(blockRows, first + rows - start);
      const Eigen::Index next = std::min(blockRows, first + rows - start - m);
      if (next > 0) prefetch(start + m, next);
      body(start / blockRows, start, m, thread);
    }
  });
}

// to = from, block by block: a copy of many rows is bound by one core's
// bandwidth.
template <class Dense>
void copyRows(const Dense& from, Dense& to, int threads) {
  to.resize(from.rows(), from.cols());
  forEachBlock(from.rows(), 16 * blockRows, threads, [&](Eigen::Index, Eigen::Index first, Eigen::Index m, int) {
    to.middleRows(first, m) = from.middleRows(first, m);
  });
}

}  // namespace rowblocks

#endif
