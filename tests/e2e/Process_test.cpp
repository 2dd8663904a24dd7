// The child-process helper: captured output, exit codes, signals by PID.
#include "support/Process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace dovrin::test {
namespace {

TEST(Process, CapturesOutputAndExitCode) {
  TProcess process({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_TRUE(process.WaitForOutput("err"));
  EXPECT_EQ(process.WaitExit(), 3);
  EXPECT_TRUE(process.WaitForOutputEnd());
  EXPECT_NE(process.Output().find("out\n"), std::string::npos);
  EXPECT_FALSE(process.SendSignal(SIGINT));  // reaped: the PID is no longer ours
}

TEST(Process, SignalsEndTheChild) {
  struct Case {
    int Signal;
    int ExitCode;
  } cases[] = {{SIGINT, 128 + SIGINT}, {SIGKILL, 128 + SIGKILL}};
  for (const Case& c : cases) {
    TProcess process({"sleep", "600"});
    EXPECT_FALSE(process.WaitExit(std::chrono::milliseconds(50)).has_value());
    ASSERT_TRUE(process.SendSignal(c.Signal));
    EXPECT_EQ(process.WaitExit(), c.ExitCode);
  }
}

TEST(Process, WaitForOutputGivesUpWhenTheOutputEnds) {
  TProcess process({"sh", "-c", "echo done"});
  // The output ends long before the time-out; waiting on would be pointless.
  EXPECT_FALSE(process.WaitForOutput("never printed", std::chrono::minutes(10)));
  EXPECT_TRUE(
      process.WaitForOutput([](const std::string& AOutput) { return AOutput == "done\n"; }));
}

TEST(Process, UnknownProgramRaises) {
  EXPECT_THROW(TProcess({"/nonexistent/program"}), std::runtime_error);
}

}  // namespace
}  // namespace dovrin::test
