#include "model/kernels/WorkerPool.h"

#include "model/kernels/RowBlocks.h"

using Eigen::Index;

namespace {

// Whether this thread runs a task of a pass: a pass started from within one
// runs in that thread alone, rather than disturb the pass it belongs to.
thread_local bool inTask = false;

}  // namespace

WorkerPool& WorkerPool::instance() {
  static WorkerPool pool;
  return pool;
}

// A forked child has none of the parent's threads: nothing to join there.
WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  const bool forked = rowblocks::detail::inForkedChild();
  for (std::thread& worker : workers_) {
    if (forked)
      worker.detach();
    else if (worker.joinable())
      worker.join();
  }
}

void WorkerPool::takeTasks(const std::function<void(Index, int)>& task, Index nbTasks, int slot) {
  inTask = true;
  for (;;) {
    const Index t = next_.fetch_add(1);
    if (t >= nbTasks) break;
    task(t, slot);
    finished_.fetch_add(1);
  }
  inTask = false;
}

// A worker joins a pass while it has tasks left and fewer workers than it
// wants, and sleeps between passes.
void WorkerPool::work() {
  std::unique_lock<std::mutex> held(lock_);
  long seen = generation_;
  for (;;) {
    wake_.wait(held, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    if (joined_ >= wanted_ || next_.load() >= nbTasks_) continue;
    const int slot = ++joined_;
    ++active_;
    const std::function<void(Index, int)>* task = task_;
    const Index nbTasks = nbTasks_;
    held.unlock();
    takeTasks(*task, nbTasks, slot);
    held.lock();
    --active_;
    done_.notify_all();
  }
}

void WorkerPool::run(Index nbTasks, int nbThreads, const std::function<void(Index, int)>& task) {
  if (nbThreads <= 1 || nbTasks <= 1 || inTask) {
    for (Index t = 0; t < nbTasks; ++t) task(t, 0);
    return;
  }
  {
    std::unique_lock<std::mutex> held(lock_);
    while (static_cast<int>(workers_.size()) < nbThreads - 1) workers_.emplace_back([this] { work(); });
    task_ = &task;
    nbTasks_ = nbTasks;
    next_.store(0);
    finished_.store(0);
    wanted_ = nbThreads - 1;
    joined_ = 0;
    ++generation_;
  }
  wake_.notify_all();
  takeTasks(task, nbTasks, 0);
  std::unique_lock<std::mutex> held(lock_);
  done_.wait(held, [&] { return active_ == 0 && finished_.load() == nbTasks; });
  task_ = nullptr;
  nbTasks_ = 0;
}
