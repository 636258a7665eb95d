#pragma once
// A small pool of threads for reading many files of a working copy at once:
// stat calls and reads of distinct files overlap in the kernel, which a
// single thread cannot make them do.
//
// Work is weighed in files. The first `inline_weight` files' worth of tasks
// run on the calling thread as they are submitted, so a small working copy
// never starts a thread; after that, tasks go to up to `max_threads - 1`
// workers, and the calling thread helps whenever it waits. At most
// `max_pending` tasks are unfinished at any time (each may hold an open
// directory). A pool whose threads cannot be started runs every task inline.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kl-core/error.hpp"

namespace kl::cmds {

class TaskPool {
 public:
  struct Limits {
    std::size_t inline_weight = 512;
    std::size_t max_threads = 8;
    std::size_t max_pending = 64;
  };

  TaskPool() : TaskPool(Limits{}) {}
  explicit TaskPool(Limits limits);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Drops the tasks not yet started and waits for the running ones.
  ~TaskPool();

  // Runs `task`, now or on a worker; it must not throw unless the program is
  // to stop (an exception is kept and thrown again by `wait`).
  void submit(std::size_t weight, std::function<void()> task);
  // Waits until every submitted task has run, running queued ones meanwhile;
  // throws the first exception a task threw.
  void wait();
  // Drops the tasks not yet started and waits for the running ones, so that
  // what they use may go (on the way out of a failure); throws nothing.
  void abandon() noexcept;

 private:
  void start_workers();
  void work();
  // Runs one queued task, with the lock held on entry and on return; false
  // when the queue is empty.
  bool run_one(std::unique_lock<std::mutex>& lock);

  Limits limits_;
  std::size_t inline_used_ = 0;
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable task_done_;
  std::deque<std::function<void()>> queue_;
  std::size_t unfinished_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> workers_;
};

// Abandons the pool's unfinished tasks when its scope is left by an
// exception, so that they do not outlive what they use.
class AbandonOnUnwind {
 public:
  explicit AbandonOnUnwind(TaskPool& pool) : pool_(pool), exceptions_(std::uncaught_exceptions()) {}
  AbandonOnUnwind(const AbandonOnUnwind&) = delete;
  AbandonOnUnwind& operator=(const AbandonOnUnwind&) = delete;
  ~AbandonOnUnwind() {
    if (std::uncaught_exceptions() > exceptions_) pool_.abandon();
  }

 private:
  TaskPool& pool_;
  int exceptions_;
};

// Runs `work(begin, end)` on `pool` for runs of the items 0 to `count`: each
// run is consecutive items that `together(i - 1, i)` keeps together (the
// files of one directory), at most `max_run` of them. Returns once every run
// has finished, with the first failure in item order, so the result is that
// of one pass over the items that stops at its first failure (the runs after
// it have been worked on too, and the caller undoes them as it would the
// failed one's).
template <class Together, class Work>
core::Result<void> run_in_runs(TaskPool& pool, std::size_t count, std::size_t max_run, const Together& together,
                               const Work& work) {
  struct Run {
    std::size_t begin;
    std::size_t end;
    std::optional<core::Error> error;
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < count; ++i) {
    if (runs.empty() || runs.back().end - runs.back().begin == max_run || !together(i - 1, i)) {
      runs.push_back(Run{i, i, std::nullopt});
    }
    runs.back().end = i + 1;
  }
  {
    AbandonOnUnwind guard(pool);
    for (Run& run : runs) {
      pool.submit(run.end - run.begin, [&run, &work] {
        if (auto r = work(run.begin, run.end); !r) run.error = std::move(r.error());
      });
    }
    pool.wait();
  }
  for (Run& run : runs) {
    if (run.error) return core::fail(std::move(*run.error));
  }
  return {};
}

}  // namespace kl::cmds
