// The overlay of a large working copy is read on several threads: the
// changes and the first failure must be those of a reading file by file.
#include "kl-commands/cmds/workcopy/overlay.hpp"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kl-commands/cmds/workcopy/task_pool.hpp"
#include "kl-commands/cmds/workcopy/test/test_support.hpp"
#include "kl-commands/cmds/workcopy/working_copy.hpp"

namespace kl::cmds {
namespace {

using namespace kl::cmds::test_support;

// 40 directories of 30 files and one of 700 (more than a chunk), with a
// cache written by the landing.
Tree large_tree() {
  Tree tree;
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 30; ++f) tree.emplace(fmt::format("layers/d{}/f{}.toml", d, f), fmt::format("v = {}\n", f));
  }
  for (int f = 0; f < 700; ++f) tree.emplace(fmt::format("flat/f{}.toml", f), fmt::format("w = {}\n", f));
  return tree;
}

WorkingCopy large_copy(const fs::path& root) {
  auto copy = write_working_tree(root, BaseInfo{1, std::nullopt}, large_tree());
  EXPECT_TRUE(copy) << (copy ? "" : copy.error().text());
  return *copy;
}

// The walk's own order of the spec files below `root`.
std::vector<std::string> walk_order(const fs::path& root) {
  std::vector<std::string> keys;
  EXPECT_TRUE(walk_spec_files(root, nullptr, [&](const SpecFileEntry& e) -> core::Result<void> {
    keys.push_back(e.key);
    return {};
  }));
  return keys;
}

TEST(Overlay, ManyFilesGiveTheChangesOfAFullRead) {
  TempDir t;
  WorkingCopy copy = large_copy(t.path());
  write_file(t.path() / "layers/d3/f7.toml", "v = 8\n");
  write_file(t.path() / "layers/d3/f8.toml", "v   =   8\n");
  write_file(t.path() / "flat/f650.toml", "w = \"x\"\n");
  write_file(t.path() / "flat/new.toml", "n = 1\n");
  fs::remove(t.path() / "layers/d39/f0.toml");
  fs::remove_all(t.path() / "layers/d20");
  fs::create_directory(t.path() / "layers/d21/f5.toml.dir");
  fs::remove(t.path() / "layers/d22/f1.toml");
  fs::create_directory(t.path() / "layers/d22/f1.toml");  // a directory where a file was: deleted

  auto expected = working_changes(copy);
  ASSERT_TRUE(expected);
  for (int run = 0; run < 3; ++run) {
    auto overlay = read_overlay(copy, OverlayReading{});
    ASSERT_TRUE(overlay) << overlay.error().text();
    std::vector<std::string> got;
    for (const auto& [path, change] : overlay->changes) {
      got.push_back(path);
      auto it = expected->find(path);
      ASSERT_NE(it, expected->end()) << path;
      EXPECT_EQ(change.deleted, !it->second.has_value()) << path;
      if (it->second) {
        EXPECT_EQ(change.content, it->second) << path;
      }
      EXPECT_EQ(overlay->base.contains(path), change.in_base) << path;
    }
    EXPECT_EQ(got.size(), expected->size());
    EXPECT_EQ(got.size(), 36u);  // 3 modified, 1 added, 1 + 30 + 1 deleted
  }
}

TEST(Overlay, TheFirstFailureInWalkOrderIsReported) {
  TempDir t;
  WorkingCopy copy = large_copy(t.path());
  const std::vector<std::string> order = walk_order(t.path());
  ASSERT_GT(order.size(), 1000u);
  // Three unreadable files far apart, in another order than the walk.
  for (const std::string& key : {order[1500], order[700], order[1200]}) write_file(t.path() / key, "\xff\n");
  const std::string expected = "reading " + (t.path() / order[700]).string() + ": stream did not contain valid UTF-8";
  for (int run = 0; run < 5; ++run) {
    auto overlay = read_overlay(copy, OverlayReading{});
    ASSERT_FALSE(overlay);
    EXPECT_EQ(overlay.error().text(), expected);
  }
}

TEST(TaskPool, SmallWorkStaysOnTheCallingThread) {
  TaskPool pool(TaskPool::Limits{.inline_weight = 10, .max_threads = 4, .max_pending = 2});
  const auto caller = std::this_thread::get_id();
  std::atomic<int> elsewhere = 0;
  std::atomic<int> ran = 0;
  for (int i = 0; i < 5; ++i) {
    pool.submit(2, [&] {
      if (std::this_thread::get_id() != caller) ++elsewhere;
      ++ran;
    });
  }
  EXPECT_EQ(ran.load(), 5);  // all inline: nothing was left to wait for
  EXPECT_EQ(elsewhere.load(), 0);
  std::atomic<int> in_flight = 0;
  std::atomic<int> most = 0;
  for (int i = 0; i < 200; ++i) {
    pool.submit(1, [&] {
      int now = ++in_flight;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::yield();
      --in_flight;
      ++ran;
    });
  }
  pool.wait();
  EXPECT_EQ(ran.load(), 205);
  EXPECT_LE(most.load(), 2);  // never more than max_pending unfinished
}

TEST(TaskPool, ATaskFailureIsThrownByWait) {
  TaskPool pool(TaskPool::Limits{.inline_weight = 0, .max_threads = 3, .max_pending = 8});
  std::atomic<int> ran = 0;
  for (int i = 0; i < 20; ++i) {
    pool.submit(1, [&ran, i] {
      ++ran;
      if (i == 7) throw std::runtime_error("task 7");
    });
  }
  EXPECT_THROW(pool.wait(), std::runtime_error);
  EXPECT_EQ(ran.load(), 20);
  pool.submit(1, [&ran] { ++ran; });
  EXPECT_NO_THROW(pool.wait());
}

TEST(TaskPool, AbandonDropsWhatHasNotStarted) {
  TaskPool pool(TaskPool::Limits{.inline_weight = 0, .max_threads = 2, .max_pending = 64});
  std::atomic<bool> started = false;
  std::atomic<bool> release = false;
  std::atomic<int> ran = 0;
  for (int i = 0; i < 50; ++i) {
    pool.submit(1, [&] {
      started = true;
      while (!release) std::this_thread::yield();
      ++ran;
    });
  }
  while (!started) std::this_thread::yield();
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
  });
  pool.abandon();  // returns once the running task has ended
  const int after = ran.load();
  opener.join();
  EXPECT_EQ(after, 1);  // one worker: one task was running, the rest dropped
  pool.wait();
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace kl::cmds
