#ifndef CORVALANE_WORKERPOOL_H
#define CORVALANE_WORKERPOOL_H

// The threads the passes over the curves share their blocks among. Workers
// that wait for a pass sleep: the OpenMP runtime's threads spin at every
// wait, and on a machine busy with other work the spinning takes the cores
// that the threads still computing need, so that 14 threads ran a pass
// several times slower than 8. The calling thread takes tasks too, and a
// pass ends when its tasks are done: a worker the system was slow to wake
// only finds none left.

#include <Eigen/Core>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
public:
  // The one pool of the process, started on first use.
  static WorkerPool& instance();
  ~WorkerPool();

  // task(t, slot) for every t in [0, nbTasks), on the calling thread and on
  // up to nbThreads - 1 workers; slot in [0, nbThreads) is the running
  // thread's, for its storage. One pass at a time, from one thread; a pass
  // started from within a task runs in the calling thread alone. task must
  // not throw.
  void run(Eigen::Index nbTasks, int nbThreads, const std::function<void(Eigen::Index, int)>& task);

private:
  WorkerPool() = default;
  void work();
  void takeTasks(const std::function<void(Eigen::Index, int)>& task, Eigen::Index nbTasks, int slot);

  std::mutex lock_;
  std::condition_variable wake_;  // a pass started, or the pool stops
  std::condition_variable done_;  // a worker left a pass
  std::vector<std::thread> workers_;
  const std::function<void(Eigen::Index, int)>* task_ = nullptr;
  Eigen::Index nbTasks_ = 0;
  std::atomic<Eigen::Index> next_{0};      // the next task to take
  std::atomic<Eigen::Index> finished_{0};  // tasks done
  int wanted_ = 0;                         // workers the pass may use
  int joined_ = 0;                         // workers that joined it
  int active_ = 0;                         // workers inside it
  long generation_ = 0;                    // passes started
  bool stopping_ = false;
};

#endif
