// The wait loop of `rollout wait`: the first poll at once, then one poll
// interval between polls, and the progress line only when it changed.
#include "kl-commands/cmds/rollout/rollout.hpp"

#include <gtest/gtest.h>

#include "kl-commands/cmds/workcopy/test/fake_api.hpp"

namespace kl::cmds::rollout {
namespace {

using test_support::CommandRun;

TEST(RolloutWait, PollsAtOnceThenEveryInterval) {
  CommandRun run("/");
  std::vector<std::chrono::milliseconds> pauses;
  run.output.poll_interval = std::chrono::milliseconds(250);
  run.output.sleep = [&](std::chrono::milliseconds d) { pauses.push_back(d); };
  const std::string path = "/api/v1/rollouts/RO-1";
  run.api->on(path, 200, R"({"number": 1, "state": "running", "current_stage": 0, "stages": [{"name": "a"}]})");
  run.api->on(path, 200, R"({"number": 1, "state": "running", "current_stage": 0, "stages": [{"name": "a"}]})");
  run.api->on(path, 200, R"({"number": 1, "current_stage": 0, "stages": [{"name": "a", "agents_total": 2}]})");
  run.api->on(path, 200, R"({"number": 1, "state": "halted"})");
  auto status = run_rollout(grammar::rollout::Wait{"RO-1"}, run.output);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, 3);
  EXPECT_EQ(run.api->sent.size(), 4u);
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(250)));
  EXPECT_EQ(run.err.text(), "RO-1 running: stage a - 0/0\nRO-1 : stage a - 0/2\nRO-1 halted\n");
}

}  // namespace
}  // namespace kl::cmds::rollout
