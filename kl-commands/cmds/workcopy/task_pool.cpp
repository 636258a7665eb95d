#include "kl-commands/cmds/workcopy/task_pool.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace kl::cmds {

TaskPool::TaskPool(Limits limits) : limits_(limits) {}

TaskPool::~TaskPool() {
  abandon();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void TaskPool::abandon() noexcept {
  std::unique_lock lock(mutex_);
  unfinished_ -= queue_.size();
  queue_.clear();
  task_done_.wait(lock, [this] { return unfinished_ == 0; });
  failure_ = nullptr;
}

void TaskPool::start_workers() {
  started_ = true;
  const std::size_t cores = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
  const std::size_t threads = std::min(cores, limits_.max_threads);
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer workers, or none: the calling thread runs the rest
    }
  }
}

void TaskPool::submit(std::size_t weight, std::function<void()> task) {
  if (!started_ && inline_used_ + weight <= limits_.inline_weight) {
    inline_used_ += weight;
    task();
    return;
  }
  if (!started_) start_workers();
  if (workers_.empty()) {
    task();
    return;
  }
  std::unique_lock lock(mutex_);
  while (unfinished_ >= limits_.max_pending) {
    if (!run_one(lock)) task_done_.wait(lock);
  }
  queue_.push_back(std::move(task));
  ++unfinished_;
  lock.unlock();
  work_ready_.notify_one();
}

bool TaskPool::run_one(std::unique_lock<std::mutex>& lock) {
  if (queue_.empty()) return false;
  std::function<void()> task = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  std::exception_ptr thrown;
  try {
    task();
  } catch (...) {
    thrown = std::current_exception();
  }
  lock.lock();
  if (thrown && !failure_) failure_ = thrown;
  --unfinished_;
  task_done_.notify_all();
  return true;
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    run_one(lock);
  }
}

void TaskPool::wait() {
  std::unique_lock lock(mutex_);
  while (unfinished_ > 0) {
    if (!run_one(lock)) task_done_.wait(lock);
  }
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace kl::cmds
