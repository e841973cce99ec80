/*
 * Runs one function on several threads, one per shard, and lets them combine arrays as separate
 * processes would. In a collective call each shard copies its values into its own slot, waits for
 * the others, combines all the slots itself, then waits again before any slot may be reused. Every
 * shard must therefore make the same calls in the same order. A shard that fails or ends early
 * wakes those waiting, which throw instead of blocking forever.
 */
#include "model/reduce/InProcessShards.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using Eigen::Index;

enum class Collective { sum, max, gather };

struct InProcessShards::Team {
  explicit Team(int n) : nbShards(n), slots(n), operations(n), counts(n) {}

  const int nbShards;
  std::mutex lock;
  std::condition_variable changed;
  int arrived = 0;
  long generation = 0;     // of the meetings passed
  bool abandoned = false;  // a shard stopped with an error
  int nbLeft = 0;          // shards whose fit has ended
  std::vector<std::vector<double>> slots;  // each shard's part of the current call
  std::vector<Collective> operations;
  std::vector<Index> counts;

  // A shard that threw while waiting is still counted in `arrived`, so a new run must clear it.
  // `generation` can keep its value, being only compared for a change.
  void reset() {
    arrived = 0;
    abandoned = false;
    nbLeft = 0;
  }

  // Returns once every shard has arrived (under `held`).
  void meet(std::unique_lock<std::mutex>& held) {
    // Tested before `nbLeft`, because a failed shard also leaves: the others must report its
    // abandon, not a mismatch of calls.
    if (abandoned) throw AbandonedCollective("another shard stopped with an error");
    if (nbLeft > 0) throw std::logic_error("a shard made a collective call that another shard's fit never made");
    // `arrived` cannot tell a waiter that its meeting passed: with 2 shards, the other may already
    // have arrived at the next one and made it 1 again. A generation gone from 4 to 5 stays
    // visible.
    const long mine = generation;
    if (++arrived == nbShards) {
      arrived = 0;
      ++generation;
      changed.notify_all();
      return;
    }
    changed.wait(held, [&] { return generation != mine || abandoned || nbLeft > 0; });
    // Comes first, since a completed meeting stays valid even if a shard has failed or ended
    // before this one woke.
    if (generation != mine) return;
    if (abandoned) throw AbandonedCollective("another shard stopped with an error");
    throw std::logic_error("a shard made a collective call that another shard's fit never made");
  }

  // This shard's values in, the combination of every shard's in shard order out.
  void call(int shard, Collective operation, const double* values, Index count, double* out) {
    std::unique_lock<std::mutex> held(lock);
    slots[shard].assign(values, values + count);
    operations[shard] = operation;
    counts[shard] = count;
    meet(held);
    // Checked before anything is written, as `out` is sized for this shard's own count. When two
    // shards differ, each shard finds one unlike itself, so all of them throw.
    for (int q = 0; q < nbShards; ++q)
      if (operations[q] != operation || counts[q] != count)
        throw std::logic_error("the shards made different collective calls at the same point");
    if (operation == Collective::gather) {
      for (int q = 0; q < nbShards; ++q) std::copy(slots[q].begin(), slots[q].end(), out + q * count);
    } else {
      // Adding in shard order, not arrival order, gives every shard the same rounding. `out` may
      // be the input array itself, since the slots hold copies.
      std::copy(slots[0].begin(), slots[0].end(), out);
      for (int q = 1; q < nbShards; ++q)
        for (Index j = 0; j < count; ++j) {
          const double v = slots[q][j];
          if (operation == Collective::sum)
            out[j] += v;
          else if (v > out[j])
            out[j] = v;
        }
    }
    meet(held);  // no shard overwrites its slot before every shard has read them
  }

  void abandon() noexcept {
    const std::lock_guard<std::mutex> held(lock);
    abandoned = true;
    changed.notify_all();
  }

  void leave() noexcept {
    const std::lock_guard<std::mutex> held(lock);
    ++nbLeft;
    changed.notify_all();
  }
};

namespace {

class ShardReducer : public Reducer {
public:
  ShardReducer(std::shared_ptr<InProcessShards::Team> team, int shard) : team_(std::move(team)), shard_(shard) {}
  int nbProcesses() const override { return team_->nbShards; }
  int rank() const override { return shard_; }
  void sum(double* values, Index count) override { team_->call(shard_, Collective::sum, values, count, values); }
  void max(double* values, Index count) override { team_->call(shard_, Collective::max, values, count, values); }
  void gather(const double* values, Index count, double* all) override {
    team_->call(shard_, Collective::gather, values, count, all);
  }
  void abandon() noexcept override { team_->abandon(); }

private:
  std::shared_ptr<InProcessShards::Team> team_;
  int shard_;
};

}  // namespace

InProcessShards::InProcessShards(int nbShards) {
  if (nbShards < 1) throw std::invalid_argument("a sharded fit needs at least one shard");
  team_ = std::make_shared<Team>(nbShards);
}

InProcessShards::~InProcessShards() = default;

int InProcessShards::nbShards() const { return team_->nbShards; }

std::shared_ptr<Reducer> InProcessShards::reducer(int shard) {
  if (shard < 0 || shard >= team_->nbShards) throw std::out_of_range("no such shard");
  return std::make_shared<ShardReducer>(team_, shard);
}

void InProcessShards::run(const std::function<void(int)>& body) {
  const int n = team_->nbShards;
  team_->reset();
  std::vector<std::exception_ptr> errors(n);
  // Not vector<bool>, whose packed elements the threads could not write without a lock.
  std::vector<char> consequence(n, 0);  // the error is another shard's abandon
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (int s = 0; s < n; ++s)
    threads.emplace_back([&, s] {
      try {
        body(s);
      } catch (const AbandonedCollective&) {
        errors[s] = std::current_exception();
        consequence[s] = 1;
        team_->abandon();
      } catch (...) {
        errors[s] = std::current_exception();
        team_->abandon();
      }
      team_->leave();
    });
  for (std::thread& t : threads) t.join();
  // If shard 2 fails and shard 0 stops only because of it, the error of shard 2 is the one
  // rethrown.
  for (int s = 0; s < n; ++s)
    if (errors[s] && !consequence[s]) std::rethrow_exception(errors[s]);
  for (int s = 0; s < n; ++s)
    if (errors[s]) std::rethrow_exception(errors[s]);
}
