// The console report's bytes: many files as one live line on a terminal, one line each in a pipe,
// a big file's rate and time left, and what a sync moved.
#include "core/ConsoleReport.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/Pipe.hpp"

namespace dovrin {
namespace {

// The bytes a report writes, as a terminal (rewrites shown) or a pipe would get them.
std::string Output(bool ATerminal, const std::function<void(TConsoleReport&)>& AEvents) {
  test::TPipe pipe;
  TConsoleWriter writer(platform::TConsoleOutput(pipe.WriteFd(), false, ATerminal));
  TConsoleReport report(writer);
  AEvents(report);
  pipe.CloseWrite();
  return pipe.ReadToEnd();
}

void ThreeFiles(TConsoleReport& AReport) {
  AReport.PullsPlanned(3, 3000);
  for (const char* path : {"a.txt", "b.txt", "c.txt"}) AReport.FileReceived(path, 1000);
  AReport.PullsFinished();
}

TEST(ConsoleReport, ManyFilesAreOneLiveLineOnATerminalAndOneLineEachElsewhere) {
  const std::string terminal = Output(true, ThreeFiles);
  // The first redraw and the last (every file in); none per file in between.
  EXPECT_EQ(terminal.find("↓ a.txt"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("\r  ↓ 1 of 3 files, 1000 B of 2.9 KB ("), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("\r  ↓ 3 of 3 files, 2.9 KB of 2.9 KB ("), std::string::npos) << terminal;
  EXPECT_EQ(terminal.find("\r\n"), std::string::npos) << "no line ended yet";

  const std::string pipe = Output(false, ThreeFiles);
  EXPECT_EQ(pipe, "  ↓ a.txt (1000 B)\r\n  ↓ b.txt (1000 B)\r\n  ↓ c.txt (1000 B)\r\n");
}

// A batch's files come together: a line each in a pipe, one count on a terminal.
TEST(ConsoleReport, ABatchOfFilesIsALineEachInAPipeAndCountsOnATerminal) {
  const auto batch = [](TConsoleReport& AReport) {
    AReport.PullsPlanned(4, 4000);
    const std::vector<TFileEntry> files = {{"a.txt", 1000, 0.0, ""}, {"b/c.txt", 1000, 0.0, ""}};
    AReport.FilesReceived(files);
    AReport.FilesReceived(std::vector<TFileEntry>{{"d.txt", 1000, 0.0, ""}, {"e.txt", 1000, 0.0, ""}});
  };
  EXPECT_EQ(Output(false, batch),
            "  ↓ a.txt (1000 B)\r\n  ↓ b/c.txt (1000 B)\r\n  ↓ d.txt (1000 B)\r\n"
            "  ↓ e.txt (1000 B)\r\n");
  const std::string terminal = Output(true, batch);
  EXPECT_NE(terminal.find("\r  ↓ 2 of 4 files, 2.0 KB of 3.9 KB ("), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("\r  ↓ 4 of 4 files, 3.9 KB of 3.9 KB ("), std::string::npos) << terminal;
}

TEST(ConsoleReport, OneFileKeepsItsOwnLineOnATerminal) {
  const std::string terminal = Output(true, [](TConsoleReport& AReport) {
    AReport.PullsPlanned(1, 5);
    AReport.FileReceived("only.txt", 5);
  });
  EXPECT_EQ(terminal, "  ↓ only.txt (5 B)\r\n");
}

TEST(ConsoleReport, ABigFileShowsItsRateAndTimeLeftOnATerminalOnly) {
  const auto events = [](TConsoleReport& AReport) {
    AReport.Progress("v.mp4", 0, 1000000);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    AReport.Progress("v.mp4", 500000, 1000000);
    AReport.ProgressEnd();
  };
  const std::string terminal = Output(true, events);
  EXPECT_NE(terminal.find("\r  ↓ v.mp4 [....................] 0%"), std::string::npos) << terminal;
  const size_t half = terminal.find("\r  ↓ v.mp4 [##########..........] 50% ");
  ASSERT_NE(half, std::string::npos) << terminal;
  EXPECT_NE(terminal.find("/s, ", half), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("s left", half), std::string::npos) << terminal;
  EXPECT_TRUE(terminal.ends_with("\r\n")) << "the bar stays on screen";
  EXPECT_EQ(Output(false, events), "");
}

TEST(ConsoleReport, ASyncEndsWithWhatItMovedAndHowLongItTook) {
  struct Case {
    TSyncOutcome Outcome;
    const char* Line;
  };
  TSyncOutcome moved;
  moved.Received = 2;
  moved.BytesReceived = 1536;
  moved.Seconds = 0.26;
  TSyncOutcome nothing;
  nothing.Seconds = 1.04;
  for (const Case& c : {Case{moved, "✓ 2 received, 0 sent (1.5 KB in 0.3s)\r\n"},
                        Case{nothing, "✓ Up to date (1.0s)\r\n"}}) {
    const std::string text =
        Output(false, [&](TConsoleReport& AReport) { AReport.SyncDone("fox", c.Outcome, 0); });
    EXPECT_TRUE(text.ends_with(c.Line)) << text;
  }
}

}  // namespace
}  // namespace dovrin
