#ifndef CORVALANE_INPROCESSSHARDS_H
#define CORVALANE_INPROCESSSHARDS_H

// The processes of a sharded fit played by threads of one process, for
// tests: shard s runs the fit of its own rows on a thread of its own, with
// reducer(s), and the shards meet at every collective call as processes
// would. Each shard's part goes into its slot, and once every shard has
// given its own, each combines the slots in shard order. A shard that makes
// another call than the others (a different operation or count, or none
// because its fit has ended) stops every shard with std::logic_error rather
// than a wait for ever: what would hang a fit over MPI fails a test here.
// The shards' fits run on one thread each (IModel::threads = 1): the worker
// pool serves one pass at a time.

#include <functional>
#include <memory>

#include "model/reduce/Reducer.h"

class InProcessShards {
public:
  explicit InProcessShards(int nbShards);
  ~InProcessShards();
  InProcessShards(const InProcessShards&) = delete;
  InProcessShards& operator=(const InProcessShards&) = delete;

  int nbShards() const;
  // The reducer of shard s, rank s among nbShards() processes.
  std::shared_ptr<Reducer> reducer(int shard);
  // body(s) for every shard s at once, each on a thread of its own; returns
  // when all have. A shard whose body throws abandons the collective calls
  // (the others' then throw AbandonedCollective); the first error by shard
  // order that is not such a consequence is rethrown here. One run at a time.
  void run(const std::function<void(int)>& body);

  struct Team;

private:
  std::shared_ptr<Team> team_;
};

#endif
