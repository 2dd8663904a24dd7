// Reading the run's settings: argument lists against the config or the fatal message they give.
#include "core/Config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/Environment.hpp"
#include "support/Links.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"

namespace dovrin {
namespace {

constexpr const char* kRandom = "<random>";  // expected name: any adjective-animal pair

bool IsRandomName(const std::string& AName) {
  const size_t dash = AName.find('-');
  if (dash == std::string::npos) return false;
  const std::string_view adjective = std::string_view(AName).substr(0, dash);
  const std::string_view animal = std::string_view(AName).substr(dash + 1);
  return std::ranges::find(kNameAdjectives, adjective) != kNameAdjectives.end() &&
         std::ranges::find(kNameAnimals, animal) != kNameAnimals.end();
}

struct TConfigCase {
  const char* Title;
  // "{T}" stands for the test's folder, the current directory; "{R}" for the root above it.
  // Expected folders and messages use "/", which stands for the system's separator.
  std::vector<std::string> Args;
  TSwitchStyle Style = TSwitchStyle::Posix;
  std::string ComputerName = "desk-1";
  std::string Folder = "{T}";
  std::string Name = "desk-1";
  uint16_t UdpPort = 7731;
  uint16_t TcpPort = 7732;
  bool Sound = false;
  std::string Error;  // when set, Init must raise this message instead
};

const std::string kLongName(255, 'n');

// g++ 12 flags members left to their defaults in designated initialisers, which is the point.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const TConfigCase kConfigCases[] = {
    {.Title = "no arguments: defaults", .Args = {}},
    // Folder.
    {.Title = "--folder value", .Args = {"--folder", "{T}/share"}, .Folder = "{T}/share"},
    {.Title = "--folder=value", .Args = {"--folder={T}/share"}, .Folder = "{T}/share"},
    {.Title = "-folder value", .Args = {"-folder", "{T}/share"}, .Folder = "{T}/share"},
    {.Title = "---FOLDER value", .Args = {"---FOLDER", "{T}/share"}, .Folder = "{T}/share"},
    {.Title = "relative folder", .Args = {"--folder", "share"}, .Folder = "{T}/share"},
    {.Title = "dot segments", .Args = {"--folder", "./sub/../share/"}, .Folder = "{T}/share"},
    {.Title = "repeated slashes",
     .Args = {"--folder", "{T}//sub///inner/."},
     .Folder = "{T}/sub/inner"},
    {.Title = "link kept as written", .Args = {"--folder", "link/"}, .Folder = "{T}/link"},
    {.Title = ".. above the root", .Args = {"--folder", "{R}../.."}, .Folder = "{R}"},
    {.Title = "positional path ignored", .Args = {"share"}},
    {.Title = "--folder last is a flag", .Args = {"--folder"}},
    {.Title = "first folder counts",
     .Args = {"--folder", "share", "--folder", "missing"},
     .Folder = "{T}/share"},
    {.Title = "empty folder", .Args = {"--folder="}, .Error = "Folder does not exist: "},
    {.Title = "missing folder",
     .Args = {"--folder", "missing"},
     .Error = "Folder does not exist: {T}/missing"},
    {.Title = "file as folder",
     .Args = {"--folder=file.txt"},
     .Error = "Folder does not exist: {T}/file.txt"},
    {.Title = "link to a file",
     .Args = {"--folder=filelink"},
     .Error = "Folder does not exist: {T}/filelink"},
    {.Title = "folder error before port error",
     .Args = {"--udp-port=70000", "--folder=missing"},
     .Error = "Folder does not exist: {T}/missing"},
    // Switch styles.
    {.Title = "posix: absolute path is a value",
     .Args = {"--folder", "{T}/sub"},
     .Folder = "{T}/sub"},
    {.Title = "windows: a path from the root is a switch",
     .Args = {"--folder", "/sub"},
     .Style = TSwitchStyle::Windows},
    {.Title = "posix: /FOLDER is no switch", .Args = {"/FOLDER", "share"}},
    {.Title = "windows: /FOLDER value",
     .Args = {"/FOLDER", "share"},
     .Style = TSwitchStyle::Windows,
     .Folder = "{T}/share"},
    {.Title = "windows: /folder=absolute",
     .Args = {"/folder={T}/share"},
     .Style = TSwitchStyle::Windows,
     .Folder = "{T}/share"},
    {.Title = "prefixes alone and =value ignored",
     .Args = {"-", "--", "share", "--=share", "--name=bob"},
     .Name = "bob"},
    {.Title = "windows: / alone ignored", .Args = {"/", "share"}, .Style = TSwitchStyle::Windows},
    // Ports.
    {.Title = "port abc", .Args = {"--udp-port", "abc"}},
    {.Title = "port 8000", .Args = {"--udp-port", "8000"}, .UdpPort = 8000},
    {.Title = "port =8000", .Args = {"--udp-port=8000"}, .UdpPort = 8000},
    {.Title = "port name in capitals", .Args = {"--UDP-Port=8000"}, .UdpPort = 8000},
    {.Title = "port -5 is a switch", .Args = {"--udp-port", "-5"}},
    {.Title = "port =-5", .Args = {"--udp-port=-5"}, .Error = "UDP port out of range 0-65535: -5"},
    {.Title = "port $1F40", .Args = {"--tcp-port=$1F40"}, .TcpPort = 8000},
    {.Title = "port 0x1F40", .Args = {"--tcp-port", "0x1F40"}, .TcpPort = 8000},
    {.Title = "port 0X1f40", .Args = {"--tcp-port", "0X1f40"}, .TcpPort = 8000},
    {.Title = "port x1F40", .Args = {"--tcp-port", "x1F40"}, .TcpPort = 8000},
    {.Title = "port with blanks and sign", .Args = {"--tcp-port", " \t+8000"}, .TcpPort = 8000},
    {.Title = "port with leading zero", .Args = {"--tcp-port", "08000"}, .TcpPort = 8000},
    {.Title = "port 0", .Args = {"--tcp-port", "0"}, .TcpPort = 0},
    {.Title = "port 65535", .Args = {"--tcp-port", "65535"}, .TcpPort = 65535},
    {.Title = "port 8000x", .Args = {"--tcp-port", "8000x"}},
    {.Title = "port with trailing blank", .Args = {"--tcp-port", "8000 "}},
    {.Title = "port empty", .Args = {"--tcp-port="}},
    {.Title = "port 0x alone", .Args = {"--tcp-port=0x"}},
    {.Title = "port sign alone", .Args = {"--tcp-port=+"}},
    {.Title = "port 1F40 without prefix", .Args = {"--tcp-port=1F40"}},
    {.Title = "port 70000",
     .Args = {"--tcp-port", "70000"},
     .Error = "TCP port out of range 0-65535: 70000"},
    {.Title = "port 65536",
     .Args = {"--udp-port=65536"},
     .Error = "UDP port out of range 0-65535: 65536"},
    {.Title = "port beyond 32 bits",
     .Args = {"--udp-port=99999999999999999999"},
     .Error = "UDP port out of range 0-65535: 99999999999999999999"},
    {.Title = "port $FFFFFFFF",
     .Args = {"--udp-port=$FFFFFFFF"},
     .Error = "UDP port out of range 0-65535: $FFFFFFFF"},
    {.Title = "first port counts",
     .Args = {"--udp-port", "8000", "--udp-port", "9000"},
     .UdpPort = 8000},
    {.Title = "port as a flag", .Args = {"--udp-port", "--tcp-port", "9000"}, .TcpPort = 9000},
    // Names.
    {.Title = "name with a blank", .Args = {"--name", "my pc"}, .Name = kRandom},
    {.Title = "name=Office_PC-2", .Args = {"--name=Office_PC-2"}, .Name = "Office_PC-2"},
    {.Title = "first name counts", .Args = {"--name", "a", "--name", "b"}, .Name = "a"},
    {.Title = "name as a flag gives none", .Args = {"--name", "--name", "b"}, .Name = "b"},
    {.Title = "empty name", .Args = {"--name="}},
    {.Title = "name last is a flag", .Args = {"--name"}},
    {.Title = "255-byte name", .Args = {"--name=" + kLongName}, .Name = kLongName},
    {.Title = "256-byte name", .Args = {"--name=" + kLongName + "n"}, .Name = kRandom},
    {.Title = "bad name does not fall back to the computer",
     .Args = {"--name=bad.name"},
     .Name = kRandom},
    {.Title = "computer name with a dot",
     .Args = {},
     .ComputerName = "desk.example.org",
     .Name = kRandom},
    {.Title = "computer name not ASCII",
     .Args = {},
     .ComputerName = "B\xC3\xBCro",
     .Name = kRandom},
    {.Title = "no computer name", .Args = {}, .ComputerName = "", .Name = kRandom},
    {.Title = "option beats computer name",
     .Args = {"--name=mine"},
     .ComputerName = "x.y",
     .Name = "mine"},
    // Sound.
    {.Title = "--sound", .Args = {"--sound"}, .Sound = true},
    {.Title = "--SOUND", .Args = {"--SOUND"}, .Sound = true},
    {.Title = "--sound=1", .Args = {"--sound=1"}},
    {.Title = "--sound takes the next argument", .Args = {"--sound", "share"}},
    {.Title = "--sound before a switch",
     .Args = {"--sound", "--name=bob"},
     .Name = "bob",
     .Sound = true},
    {.Title = "posix: /sound", .Args = {"/sound"}},
    {.Title = "windows: /sound", .Args = {"/sound"}, .Style = TSwitchStyle::Windows, .Sound = true},
};
#pragma GCC diagnostic pop

class ConfigInit : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir.MakeDir("share");
    FDir.MakeDir("sub/inner");
    FDir.WriteFile("file.txt", "x");
    FLinks = test::TryMakeLink(FDir / "share", FDir / "link", true) &&
             test::TryMakeLink(FDir / "file.txt", FDir / "filelink", false);
  }

  std::string Expand(std::string AText) const {
    for (size_t at = AText.find("{T}"); at != std::string::npos; at = AText.find("{T}"))
      AText.replace(at, 3, FDir.Path());
    const std::string root = std::filesystem::path(FDir.Path()).root_path().string();
    for (size_t at = AText.find("{R}"); at != std::string::npos; at = AText.find("{R}"))
      AText.replace(at, 3, root);
    return AText;
  }

  // A folder or message as the system writes it: with "\" between names on Windows.
  std::string ExpandExpected(const std::string& AText) const {
    std::string text = Expand(AText);
#if defined(_WIN32)
    std::replace(text.begin(), text.end(), '/', '\\');
#endif
    return text;
  }

  test::TTempDir FDir;
  bool FLinks = false;  // whether "link" and "filelink" exist
};

TEST_F(ConfigInit, ArgumentTable) {
  for (const TConfigCase& c : kConfigCases) {
    SCOPED_TRACE(c.Title);
    const bool usesLinks = std::string_view(c.Title).find("link") != std::string_view::npos;
    if (usesLinks && !FLinks) continue;  // the case needs links this system cannot make
    std::vector<std::string> args;
    for (const std::string& arg : c.Args) args.push_back(Expand(arg));
    const TConfigEnvironment environment{FDir.Path(), c.ComputerName};
    TDovrinConfig config;
    if (!c.Error.empty()) {
      try {
        config.Init(args, environment, c.Style);
        ADD_FAILURE() << "no error; folder " << config.Folder;
      } catch (const TFatalError& e) {
        EXPECT_EQ(e.what(), ExpandExpected(c.Error));
      }
      continue;
    }
    ASSERT_NO_THROW(config.Init(args, environment, c.Style));
    EXPECT_EQ(config.Folder, ExpandExpected(c.Folder));
    if (c.Name == kRandom)
      EXPECT_TRUE(IsRandomName(config.Name)) << config.Name;
    else
      EXPECT_EQ(config.Name, c.Name);
    EXPECT_EQ(config.UdpPort, c.UdpPort);
    EXPECT_EQ(config.TcpPort, c.TcpPort);
    EXPECT_EQ(config.Sound, c.Sound);
  }
}

TEST_F(ConfigInit, SecondInitStartsFromDefaults) {
  const TConfigEnvironment environment{FDir.Path(), "desk-1"};
  TDovrinConfig config;
  config.Init({"--folder=share", "--udp-port=1", "--sound", "--name=x"}, environment);
  config.Init({}, environment);
  EXPECT_EQ(config.Folder, FDir.Path());
  EXPECT_EQ(config.UdpPort, kDefaultUdpPort);
  EXPECT_FALSE(config.Sound);
  EXPECT_EQ(config.Name, "desk-1");
}

TEST(ConfigProcessEnvironment, ComputerNameFromVariableElseHostName) {
  const std::string host = platform::HostName();
  const struct {
    std::optional<std::string> Variable;
    std::string Expected;
  } cases[] = {{"env-host-7", "env-host-7"}, {"", host}, {std::nullopt, host}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Variable.value_or("<unset>"));
    test::TScopedEnv computer("COMPUTERNAME", c.Variable);
    const TConfigEnvironment environment = ProcessEnvironment();
    EXPECT_EQ(environment.ComputerName, c.Expected);
    EXPECT_EQ(environment.CurrentDirectory, std::filesystem::current_path().string());
  }
}

TEST(ConfigProcessEnvironment, InitWithoutEnvironmentReadsTheProcess) {
  test::TScopedEnv computer("COMPUTERNAME", "env-host-7");
  TDovrinConfig config;
  config.Init({"--tcp-port=9"});
  EXPECT_EQ(config.Name, "env-host-7");
  EXPECT_EQ(config.Folder, std::filesystem::current_path().string());
  EXPECT_EQ(config.TcpPort, 9);
}

TEST(ConfigNames, IsValidNameTable) {
  const struct {
    std::string Name;
    bool Valid;
  } cases[] = {
      {"", true},
      {"calm-wren", true},
      {"Office_PC-2", true},
      {"AZaz09-_", true},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {"my pc", false},
      {"desk.local", false},
      {"a/b", false},
      {"B\xC3\xBCro", false},
      {std::string("a\0b", 3), false},
      {"tab\t", false},
      {"@", false},  // neighbours of the allowed ranges
      {"[", false},
      {"`", false},
      {"{", false},
      {"/", false},
      {":", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidName(c.Name), c.Valid) << "\"" << c.Name << "\"";
}

TEST(ConfigNames, RandomNamesAreValidPairsAndVary) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const RawUtf8 name = RandomName();
    EXPECT_TRUE(IsRandomName(name)) << name;
    EXPECT_TRUE(IsValidName(name)) << name;
    seen.insert(name);
  }
  EXPECT_GT(seen.size(), 10u);
}

TEST(ConfigNames, RandomNameFromSeveralThreads) {
  std::vector<std::vector<RawUtf8>> names(4);
  {
    std::vector<std::jthread> threads;
    for (auto& list : names)
      threads.emplace_back([&list] {
        for (int i = 0; i < 50; ++i) list.push_back(RandomName());
      });
  }
  for (const auto& list : names)
    for (const RawUtf8& name : list) EXPECT_TRUE(IsRandomName(name)) << name;
}

}  // namespace
}  // namespace dovrin
