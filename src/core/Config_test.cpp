// Reading the run's settings: argument lists against the config, the fatal message they give,
// or the help, version or command-line error that ends the program before it starts.
#include "core/Config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "core/StartRequest.hpp"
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
  std::vector<TPeerAddress> Peers;
  std::string Error;  // when set, Init must raise this message instead
  // When set, ClassifyCommandLine must end the program with this exit code before Init, its
  // text beginning with the line Says.
  std::optional<int> Exit;
  std::string Says;
};

const std::string kUsageLine = "Usage: dovrin [OPTION]...";
const std::string kVersionLine = "dovrin " DOVRIN_VERSION;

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
    {.Title = "positional path: a mistake that shows --folder",
     .Args = {"share"},
     .Exit = 2,
     .Says = "Unexpected argument: share - to sync that folder, use --folder share"},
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
     .Style = TSwitchStyle::Windows,
     .Exit = 2,
     .Says = "Unknown option: /sub - to pass it as the value of --folder, write --folder=/sub"},
    {.Title = "posix: /FOLDER is no switch",
     .Args = {"/FOLDER", "share"},
     .Exit = 2,
     .Says = "Unexpected argument: /FOLDER - did you mean --folder?"},
    {.Title = "windows: /FOLDER value",
     .Args = {"/FOLDER", "share"},
     .Style = TSwitchStyle::Windows,
     .Folder = "{T}/share"},
    {.Title = "windows: /folder=absolute",
     .Args = {"/folder={T}/share"},
     .Style = TSwitchStyle::Windows,
     .Folder = "{T}/share"},
    {.Title = "prefixes alone ignored", .Args = {"-", "--", "---", "--name=bob"}, .Name = "bob"},
    {.Title = "=value without a name is no option",
     .Args = {"--name=bob", "--=share"},
     .Exit = 2,
     .Says = "Unknown option: --=share"},
    {.Title = "windows: / alone ignored",
     .Args = {"/", "--name=bob"},
     .Style = TSwitchStyle::Windows,
     .Name = "bob"},
    // Ports.
    {.Title = "port abc", .Args = {"--udp-port", "abc"}},
    {.Title = "port 8000", .Args = {"--udp-port", "8000"}, .UdpPort = 8000},
    {.Title = "port =8000", .Args = {"--udp-port=8000"}, .UdpPort = 8000},
    {.Title = "port name in capitals", .Args = {"--UDP-Port=8000"}, .UdpPort = 8000},
    {.Title = "port -5 is a switch of its own",
     .Args = {"--udp-port", "-5"},
     .Exit = 2,
     .Says = "Unknown option: -5 - to pass it as the value of --udp-port, write --udp-port=-5"},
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
    {.Title = "posix: /sound is a stray",
     .Args = {"/sound"},
     .Exit = 2,
     .Says = "Unexpected argument: /sound - did you mean --sound?"},
    {.Title = "windows: /sound", .Args = {"/sound"}, .Style = TSwitchStyle::Windows, .Sound = true},
    // Help and version: printed, nothing started.
    {.Title = "--help", .Args = {"--help"}, .Exit = 0, .Says = kUsageLine},
    {.Title = "-h", .Args = {"-h"}, .Exit = 0, .Says = kUsageLine},
    {.Title = "-H in capitals", .Args = {"-H"}, .Exit = 0, .Says = kUsageLine},
    {.Title = "-?", .Args = {"-?"}, .Exit = 0, .Says = kUsageLine},
    {.Title = "windows: /?",
     .Args = {"/?"},
     .Style = TSwitchStyle::Windows,
     .Exit = 0,
     .Says = kUsageLine},
    {.Title = "windows: /HELP",
     .Args = {"/HELP"},
     .Style = TSwitchStyle::Windows,
     .Exit = 0,
     .Says = kUsageLine},
    {.Title = "posix: /? is no switch",
     .Args = {"/?"},
     .Exit = 2,
     .Says = "Unexpected argument: /?"},
    {.Title = "help taking a value", .Args = {"--help", "share"}, .Exit = 0, .Says = kUsageLine},
    {.Title = "help beats a mistake and a missing folder",
     .Args = {"--fodler", "x", "--folder=missing", "-h"},
     .Exit = 0,
     .Says = kUsageLine},
    {.Title = "help beats version", .Args = {"--version", "--help"}, .Exit = 0, .Says = kUsageLine},
    {.Title = "--version", .Args = {"--version"}, .Exit = 0, .Says = kVersionLine},
    {.Title = "-VERSION with other options",
     .Args = {"--name=bob", "-VERSION", "--udp-port=70000"},
     .Exit = 0,
     .Says = kVersionLine},
    {.Title = "version beats a stray",
     .Args = {"stray", "--version"},
     .Exit = 0,
     .Says = kVersionLine},
    // Unknown options.
    {.Title = "misspelt option",
     .Args = {"--fodler", "share"},
     .Exit = 2,
     .Says = "Unknown option: --fodler - did you mean --folder?"},
    {.Title = "misspelt option with its value",
     .Args = {"--Nmae=x"},
     .Exit = 2,
     .Says = "Unknown option: --Nmae=x - did you mean --name?"},
    {.Title = "start of an option",
     .Args = {"-udp"},
     .Exit = 2,
     .Says = "Unknown option: -udp - did you mean --udp-port?"},
    {.Title = "start of the version option",
     .Args = {"--ver"},
     .Exit = 2,
     .Says = "Unknown option: --ver - did you mean --version?"},
    {.Title = "unknown option, nothing near",
     .Args = {"--colour"},
     .Exit = 2,
     .Says = "Unknown option: --colour"},
    {.Title = "unknown flag after valid options",
     .Args = {"--folder", "share", "--sound", "--quiet"},
     .Exit = 2,
     .Says = "Unknown option: --quiet"},
    {.Title = "mistake before a missing folder",
     .Args = {"--folder=missing", "--bogus"},
     .Exit = 2,
     .Says = "Unknown option: --bogus"},
    {.Title = "posix: /sound after options is a stray",
     .Args = {"--sound", "--name=a", "/sound"},
     .Exit = 2,
     .Says = "Unexpected argument: /sound - did you mean --sound?"},
    // Stray arguments.
    {.Title = "absolute folder alone",
     .Args = {"{T}/share"},
     .Exit = 2,
     .Says = "Unexpected argument: {T}/share - to sync that folder, use --folder {T}/share"},
    {.Title = "folder with a blank",
     .Args = {"my share"},
     .Exit = 2,
     .Says = "Unexpected argument: my share - to sync that folder, use --folder \"my share\""},
    {.Title = "stray that is no folder",
     .Args = {"missing"},
     .Exit = 2,
     .Says = "Unexpected argument: missing"},
    {.Title = "stray file",
     .Args = {"file.txt"},
     .Exit = 2,
     .Says = "Unexpected argument: file.txt"},
    {.Title = "option without dashes",
     .Args = {"sound"},
     .Exit = 2,
     .Says = "Unexpected argument: sound - did you mean --sound?"},
    {.Title = "stray after a flag",
     .Args = {"--folder=share", "--name", "bob", "extra"},
     .Exit = 2,
     .Says = "Unexpected argument: extra"},
    {.Title = "first mistake from the left",
     .Args = {"--bogus", "stray", "--peer"},
     .Exit = 2,
     .Says = "Unknown option: --bogus"},
    {.Title = "empty stray", .Args = {""}, .Exit = 2, .Says = "Unexpected argument: "},
    // Peers.
    {.Title = "--peer address", .Args = {"--peer", "198.18.0.5"}, .Peers = {{"198.18.0.5", 7731}}},
    {.Title = "--peer in order with ports",
     .Args = {"--PEER=host-a:9000", "--peer", "b.example.org", "--udp-port", "8000", "-peer",
              "host-a"},
     .UdpPort = 8000,
     .Peers = {{"host-a", 9000}, {"b.example.org", 8000}, {"host-a", 8000}}},
    {.Title = "--peer without a value",
     .Args = {"--peer"},
     .Exit = 2,
     .Says = "Missing value: --peer needs HOST[:PORT]"},
    {.Title = "--peer before a switch",
     .Args = {"-Peer", "--sound"},
     .Exit = 2,
     .Says = "Missing value: -Peer needs HOST[:PORT]"},
    {.Title = "--peer with a bad address",
     .Args = {"--peer=198.18.0.5", "--peer", "300.1.2.3"},
     .Exit = 2,
     .Says = "Bad peer address: 300.1.2.3 - expected HOST or HOST:PORT with PORT 1-65535"},
    {.Title = "--peer with port 0",
     .Args = {"--peer=host:0"},
     .Exit = 2,
     .Says = "Bad peer address: host:0 - expected HOST or HOST:PORT with PORT 1-65535"},
    {.Title = "--peer with an empty value",
     .Args = {"--peer="},
     .Exit = 2,
     .Says = "Bad peer address:  - expected HOST or HOST:PORT with PORT 1-65535"},
};
#pragma GCC diagnostic pop

class ConfigInit : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir.MakeDir("share");
    FDir.MakeDir("sub/inner");
    FDir.MakeDir("my share");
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
    const TStartRequest request = ClassifyCommandLine(args, environment, c.Style);
    if (c.Exit) {
      EXPECT_EQ(request.Kind, TStartRequest::Exit);
      EXPECT_EQ(request.ExitCode, *c.Exit);
      EXPECT_EQ(request.ToStderr, *c.Exit != 0);
      EXPECT_EQ(request.Text.substr(0, request.Text.find('\n')), Expand(c.Says));
      continue;
    }
    EXPECT_EQ(request, TStartRequest{}) << request.Text;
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
    EXPECT_EQ(config.Peers, c.Peers);
  }
}

TEST_F(ConfigInit, SecondInitStartsFromDefaults) {
  const TConfigEnvironment environment{FDir.Path(), "desk-1"};
  TDovrinConfig config;
  config.Init({"--folder=share", "--udp-port=1", "--sound", "--name=x", "--peer=h"}, environment);
  ASSERT_EQ(config.Peers.size(), 1u);
  config.Init({}, environment);
  EXPECT_EQ(config.Folder, FDir.Path());
  EXPECT_EQ(config.UdpPort, kDefaultUdpPort);
  EXPECT_FALSE(config.Sound);
  EXPECT_EQ(config.Name, "desk-1");
  EXPECT_TRUE(config.Peers.empty());
}

// Init does not rely on ClassifyCommandLine having refused a bad peer first.
TEST_F(ConfigInit, BadPeerIsFatalEvenUnclassified) {
  TDovrinConfig config;
  try {
    config.Init({"--peer", "a..b"}, {FDir.Path(), "desk-1"});
    ADD_FAILURE() << "no error";
  } catch (const TFatalError& e) {
    EXPECT_STREQ(e.what(), "Bad peer address: a..b");
  }
}

TEST(ConfigPeers, ReadPeerAddressTable) {
  const std::string label63(63, 'a');
  const std::string host253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  const struct {
    std::string Text;
    std::optional<TPeerAddress> Expected;  // none: refused
  } cases[] = {
      {"198.18.0.1", TPeerAddress{"198.18.0.1", 7731}},
      {"198.18.0.1:7000", TPeerAddress{"198.18.0.1", 7000}},
      {"0.0.0.0", TPeerAddress{"0.0.0.0", 7731}},
      {"255.255.255.255:65535", TPeerAddress{"255.255.255.255", 65535}},
      {"desk", TPeerAddress{"desk", 7731}},
      {"Desk-2.office.example:1", TPeerAddress{"Desk-2.office.example", 1}},
      {"1desk", TPeerAddress{"1desk", 7731}},
      {"10.0.0.example", TPeerAddress{"10.0.0.example", 7731}},
      {label63, TPeerAddress{label63, 7731}},
      {host253, TPeerAddress{host253, 7731}},
      {"", std::nullopt},
      {":7000", std::nullopt},
      {"desk:", std::nullopt},
      {"desk:0", std::nullopt},
      {"desk:65536", std::nullopt},
      {"desk:99999999999999999999", std::nullopt},
      {"desk:+80", std::nullopt},
      {"desk:0x50", std::nullopt},
      {"desk: 80", std::nullopt},
      {"desk:80:81", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {"123", std::nullopt},
      {"a..b", std::nullopt},
      {".desk", std::nullopt},
      {"-desk", std::nullopt},
      {"desk-", std::nullopt},
      {"my_desk", std::nullopt},
      {"my desk", std::nullopt},
      {"b\xC3\xBCro", std::nullopt},
      {"[::1]:80", std::nullopt},
      {label63 + "a", std::nullopt},
      {host253 + "b", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::optional<TPeerAddress> peer = ReadPeerAddress(c.Text, 7731);
    EXPECT_EQ(peer.has_value(), c.Expected.has_value());
    if (peer && c.Expected) {
      EXPECT_EQ(peer->Host, c.Expected->Host);
      EXPECT_EQ(peer->Port, c.Expected->Port);
    }
  }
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
