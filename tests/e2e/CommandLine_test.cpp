// The real program's command line: help, version and mistakes end it at once, nothing started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Process.hpp"
#include "support/TempDir.hpp"

namespace dovrin {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFolder = "{folder}";  // stands for an existing folder's absolute path

struct TCommandCase {
  const char* Title;
  std::vector<std::string> Args;
  int ExitCode;
  bool ToStderr;                 // where the text goes: standard error, else standard output
  std::vector<std::string> Has;  // "{folder}" as in Args
};

const TCommandCase kCommandCases[] = {
    {"Help",
     {"--help"},
     0,
     false,
     {"Usage: dovrin [OPTION]...\r\n", "--folder PATH", "--peer HOST[:PORT]", "UDP 7731",
      "TCP 7732", "man dovrin"}},
    {"ShortHelp", {"-h"}, 0, false, {"Usage: dovrin [OPTION]...\r\n"}},
    {"Version", {"--version"}, 0, false, {"dovrin " DOVRIN_VERSION "\r\n"}},
    {"FolderWithoutOption",
     {kFolder},
     2,
     true,
     {"✕ Unexpected argument: {folder} - to sync that folder, use --folder {folder}\r\n",
      "dovrin --help"}},
    {"MisspeltOption",
     {"--fodler", kFolder},
     2,
     true,
     {"✕ Unknown option: --fodler - did you mean --folder?\r\n"}},
    {"BadPeer",
     {"--peer", "198.18.0.300"},
     2,
     true,
     {"✕ Bad peer address: 198.18.0.300 - expected HOST or HOST:PORT with PORT 1-65535\r\n"}},
};

void PrintTo(const TCommandCase& ACase, std::ostream* AOut) { *AOut << ACase.Title; }

std::string Expand(std::string AText, const std::string& AFolder) {
  const std::string marker = kFolder;
  for (size_t at = AText.find(marker); at != std::string::npos; at = AText.find(marker, at))
    AText.replace(at, marker.size(), AFolder);
  return AText;
}

class CommandLine : public ::testing::TestWithParam<TCommandCase> {};

TEST_P(CommandLine, EndsAtOnceWithItsTextAndExitCode) {
  const TCommandCase& c = GetParam();
  test::TTempDir folder;
  std::vector<std::string> args{DOVRIN_BINARY};
  for (const std::string& arg : c.Args) args.push_back(Expand(arg, folder.Path()));
  // The deadline is generous: a program that starts syncing instead never ends on its own.
  const test::TRunResult result = test::RunCommand(args, 20s);
  EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Output;
  for (const std::string& has : c.Has)
    EXPECT_NE(result.Output.find(Expand(has, folder.Path())), std::string::npos) << has << "\n"
                                                                                 << result.Output;
  EXPECT_EQ(result.Output.find("Ready"), std::string::npos) << result.Output;
  EXPECT_EQ(result.Output.find("Dovrin v"), std::string::npos) << "no banner\n" << result.Output;

  // Once more with standard error thrown away: the text must be on the other stream alone.
  std::vector<std::string> quiet{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null"};
  quiet.insert(quiet.end(), args.begin(), args.end());
  const test::TRunResult withoutStderr = test::RunCommand(quiet, 20s);
  EXPECT_EQ(withoutStderr.ExitCode, c.ExitCode);
  EXPECT_EQ(withoutStderr.Output, c.ToStderr ? "" : result.Output);
}

INSTANTIATE_TEST_SUITE_P(Program, CommandLine, ::testing::ValuesIn(kCommandCases),
                         [](const ::testing::TestParamInfo<TCommandCase>& AInfo) {
                           return std::string(AInfo.param.Title);
                         });

}  // namespace
}  // namespace dovrin
