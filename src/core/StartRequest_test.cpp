// What the start request prints and where, and the options a misspelling is taken for.
#include "core/StartRequest.hpp"

#include <gtest/gtest.h>

#include "support/Pipe.hpp"
#include "support/TempDir.hpp"

namespace dovrin {
namespace {

TEST(NearestOption, Table) {
  const struct {
    std::string Spelling;
    std::string Nearest;  // empty: none
  } cases[] = {
      {"fodler", "folder"},
      {"folders", "folder"},
      {"fold", "folder"},
      {"flder", "folder"},
      {"nmae", "name"},
      {"names", "name"},
      {"nam", "name"},
      {"udpport", "udp-port"},
      {"udp_port", "udp-port"},
      {"udp", "udp-port"},
      {"tcp", "tcp-port"},
      {"tpc-port", "tcp-port"},
      {"peers", "peer"},
      {"per", "peer"},
      {"sond", "sound"},
      {"hlep", "help"},
      {"versoin", "version"},
      {"ver", "version"},
      {"sound", "sound"},
      {"port", ""},
      {"quiet", ""},
      {"colour", ""},
      {"fo", ""},
      {"x", ""},
      {"", ""},
      {"folderxyz", ""},
      {"verbose", ""},
      {"dir", ""},
  };
  for (const auto& c : cases) {
    const TOptionInfo* option = NearestOption(c.Spelling);
    EXPECT_EQ(option ? std::string(option->Name) : "", c.Nearest) << c.Spelling;
  }
}

// Whether colours travel in the byte stream as escapes (POSIX terminals) or beside it, as
// console attributes that a pipe never sees (Windows).
bool ColoursAreEscapes() {
  test::TPipe pipe;
  platform::TConsoleOutput(pipe.WriteFd(), true).SetColour(ccLightRed);
  pipe.CloseWrite();
  return !pipe.ReadToEnd().empty();
}

TEST(FinishStart, PrintsToTheRightStreamAndGivesTheExitCode) {
  const bool escapes = ColoursAreEscapes();
  const std::string red = escapes ? "\x1b[91m" : "";
  const std::string reset = escapes ? "\x1b[0m" : "";
  const struct {
    const char* Title;
    TStartRequest::TKind Kind;
    int ExitCode;
    const char* Text;
    bool ToStderr;
    bool Colours;
    std::string Stdout, Stderr;
  } cases[] = {
      {"help", TStartRequest::Exit, 0, "Usage: x\n  --a\n", false, true, "Usage: x\r\n  --a\r\n",
       ""},
      {"version", TStartRequest::Exit, 0, "dovrin 9.9\n", false, false, "dovrin 9.9\r\n", ""},
      {"error in red", TStartRequest::Exit, 2, "Unknown option: --x\nRun it.\n", true, true, "",
       red + "✕ Unknown option: --x\r\n" + reset + "Run it.\r\n"},
      {"error without colours", TStartRequest::Exit, 2, "Bad\nRun it.\n", true, false, "",
       "✕ Bad\r\nRun it.\r\n"},
      {"run prints nothing", TStartRequest::Run, 0, "", false, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    const TStartRequest request{c.Kind, c.ExitCode, c.Text, c.ToStderr};
    test::TPipe out, err;
    int code = -1;
    {
      TConsoleWriter outWriter(platform::TConsoleOutput(out.WriteFd(), c.Colours));
      TConsoleWriter errWriter(platform::TConsoleOutput(err.WriteFd(), c.Colours));
      code = FinishStart(request, outWriter, errWriter);
    }
    out.CloseWrite();
    err.CloseWrite();
    EXPECT_EQ(code, c.ExitCode);
    EXPECT_EQ(out.ReadToEnd(), c.Stdout);
    EXPECT_EQ(err.ReadToEnd(), c.Stderr);
  }
}

TEST(ClassifyCommandLine, ErrorsEndWithWhereToLookAndHelpIsTheUsageText) {
  test::TTempDir dir;
  const TConfigEnvironment environment{dir.Path(), "desk-1"};
  const TStartRequest error = ClassifyCommandLine({"--bogus"}, environment);
  EXPECT_EQ(error.Text, "Unknown option: --bogus\nRun dovrin --help to see the options.\n");
  const TStartRequest help = ClassifyCommandLine({"-h"}, environment, TSwitchStyle::Windows);
  EXPECT_EQ(help.Text, UsageText(TSwitchStyle::Windows));
  const TStartRequest version = ClassifyCommandLine({"--version"}, environment);
  EXPECT_EQ(version.Text, VersionText() + "\n");
}

}  // namespace
}  // namespace dovrin
