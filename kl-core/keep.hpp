#pragma once
// Large values a run is done with, left for the process's exit to reclaim:
// freeing millions of small blocks one by one only costs time at the end.
// The last value kept of each type stays reachable from a static slot, so
// leak checkers report nothing; keeping another frees the one before, so a
// process that runs many commands (the tests) does not grow.

#include <mutex>
#include <type_traits>
#include <utility>

namespace kl::core {

template <class T>
void keep_until_exit(T&& value) {
  using Kept = std::remove_cvref_t<T>;
  static std::mutex mutex;
  static Kept* kept = nullptr;
  Kept* fresh = new Kept(std::forward<T>(value));
  Kept* earlier = nullptr;
  {
    std::lock_guard lock(mutex);
    earlier = std::exchange(kept, fresh);
  }
  delete earlier;
}

}  // namespace kl::core
