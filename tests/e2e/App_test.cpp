// The real program on its own: start-up lines, the status line, stopping, and start-up errors.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "net/Protocol.hpp"
#include "platform/Clock.hpp"
#include "platform/TcpSocket.hpp"
#include "platform/UdpSocket.hpp"
#include "support/Process.hpp"
#include "support/TempDir.hpp"
#include "support/WaitFor.hpp"

namespace dovrin {
namespace {

using namespace std::chrono_literals;
using test::TProcess;
using test::TTempDir;

// Ports of their own per test, so tests running side by side never meet.
std::pair<std::string, std::string> NextPorts() {
  static std::atomic<int> next{30000 + (::getpid() % 1000) * 8};
  const int udp = next.fetch_add(2);
  return {std::to_string(udp), std::to_string(udp + 1)};
}

size_t Count(const std::string& AText, std::string_view AWhat) {
  size_t count = 0;
  for (size_t at = AText.find(AWhat); at != std::string::npos; at = AText.find(AWhat, at + 1))
    ++count;
  return count;
}

// Offsets of the lines, in the order they must appear; npos for a missing one.
void ExpectInOrder(const std::string& AOutput, const std::vector<std::string>& ALines) {
  size_t from = 0;
  for (const std::string& line : ALines) {
    const size_t at = AOutput.find(line, from);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << AOutput;
    from = at + line.size();
  }
}

TEST(Program, PrintsItsStartUpLinesWaitsAndStopsOnEachStopSignal) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    TTempDir folder;
    folder.WriteFile("a.txt", "a");
    folder.WriteFile("sub/b.txt", "b");
    folder.WriteFile("sub/deeper/c.txt", "c");
    folder.WriteFile("partial.dovrintmp", "left out");
    const auto [udp, tcp] = NextPorts();
    TProcess program({DOVRIN_BINARY, "--folder", folder.Path(), "--name", "solo-host", "--udp-port",
                      udp, "--tcp-port", tcp});
    ASSERT_TRUE(program.WaitForOutput("Waiting for peers...")) << program.Output();
    ExpectInOrder(
        program.Output(),
        {"Dovrin v1.0", "\r\nPeer-to-peer file sync for local networks (same subnet).\r\n",
         "Run dovrin in a folder on each computer - files sync automatically.\r\n\r\n",
         "◆ solo-host\r\n", "▸ " + folder.Path() + "\r\n",
         "⌁ UDP :" + udp + ", TCP :" + tcp + "\r\n\r\n", "] … Scanning...\r\n", "] ▪ 3 files\r\n",
         "] ▶ Ready\r\n\r\n", "] ○ Waiting for peers...\r\n"});

    ASSERT_TRUE(program.SendSignal(signal));
    EXPECT_EQ(program.WaitExit(), 0) << "signal " << signal;
    ASSERT_TRUE(program.WaitForOutputEnd());
    const std::string output = program.Output();
    EXPECT_EQ(Count(output, "Waiting for peers..."), 1u);
    EXPECT_NE(output.find("\r\n\r\n["), std::string::npos);
    EXPECT_EQ(output.substr(output.size() - 19), "] ■ Stopping...\r\n") << output;
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << "no colour codes into a pipe";
  }
}

TEST(Program, PrintsTheWaitingLineOnlyOnceWhileNothingChanges) {
  TTempDir folder;
  const auto [udp, tcp] = NextPorts();
  TProcess program(
      {DOVRIN_BINARY, "--folder", folder.Path(), "--udp-port", udp, "--tcp-port", tcp});
  ASSERT_TRUE(program.WaitForOutput("Waiting for peers..."));
  std::this_thread::sleep_for(11s);  // two more status checks
  EXPECT_EQ(Count(program.Output(), "Waiting for peers..."), 1u);
  program.SendSignal(SIGINT);
  EXPECT_EQ(program.WaitExit(), 0);
}

TEST(Program, StartUpErrorsPrintOnlyTheErrorLineAndExitWithOne) {
  TTempDir folder;
  struct Case {
    std::vector<std::string> Args;
    std::string Output;
  };
  const Case cases[] = {
      {{"--folder", folder / "missing"},
       "✕ Folder does not exist: " + (folder / "missing") + "\r\n"},
      {{"--folder="}, "✕ Folder does not exist: \r\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{DOVRIN_BINARY};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const test::TRunResult result = test::RunCommand(args);
    EXPECT_EQ(result.ExitCode, 1) << c.Output;
    EXPECT_EQ(result.Output, c.Output);
  }
  const test::TRunResult badPort =
      test::RunCommand({DOVRIN_BINARY, "--folder", folder.Path(), "--udp-port", "70000"});
  EXPECT_EQ(badPort.ExitCode, 1);
  EXPECT_EQ(badPort.Output.rfind("✕ ", 0), 0u) << badPort.Output;
  EXPECT_NE(badPort.Output.find("70000"), std::string::npos) << badPort.Output;
  EXPECT_EQ(badPort.Output.find("Dovrin v1.0"), std::string::npos);
}

TEST(Program, RunsOnWhenItsPortsAreTaken) {
  TTempDir first, second;
  const auto [udp, tcp] = NextPorts();
  TProcess a({DOVRIN_BINARY, "--folder", first.Path(), "--udp-port", udp, "--tcp-port", tcp});
  ASSERT_TRUE(a.WaitForOutput("Ready"));
  TProcess b({DOVRIN_BINARY, "--folder", second.Path(), "--udp-port", udp, "--tcp-port", tcp});
  ASSERT_TRUE(b.WaitForOutput("Waiting for peers...")) << b.Output();
  b.SendSignal(SIGINT);
  a.SendSignal(SIGINT);
  EXPECT_EQ(b.WaitExit(), 0);
  EXPECT_EQ(a.WaitExit(), 0);
}

// A port that cannot be had is one clear line before "Ready": which port, the likely cause,
// what does not work without it and what to do.
TEST(Program, WarnsAboutEachTakenPortBeforeReady) {
  TTempDir folder;
  const auto [udp, tcp] = NextPorts();
  platform::TTcpListener tcpHolder;
  ASSERT_TRUE(tcpHolder.Open(static_cast<uint16_t>(std::stoi(tcp))));
  platform::TUdpSocket udpHolder = platform::TUdpSocket::Open();
  ASSERT_TRUE(udpHolder.Bind({platform::kIp4Any, static_cast<uint16_t>(std::stoi(udp))}));
  TProcess program(
      {DOVRIN_BINARY, "--folder", folder.Path(), "--udp-port", udp, "--tcp-port", tcp});
  ASSERT_TRUE(program.WaitForOutput("Waiting for peers...")) << program.Output();
  ExpectInOrder(program.Output(),
                {"] ⚠ TCP port " + tcp +
                     " is in use: peers cannot pull from this computer. Another copy running? "
                     "Choose --tcp-port\r\n",
                 "] ⚠ UDP port " + udp +
                     " is in use: this computer cannot find peers or be found. Another copy "
                     "running? Choose --udp-port\r\n",
                 "] ▶ Ready\r\n"});
  program.SendSignal(SIGINT);
  EXPECT_EQ(program.WaitExit(), 0);
  EXPECT_EQ(Count(program.Output(), "⚠ "), 2u) << program.Output();
}

// Announces a made-up peer to the program on 127.0.0.1, as if from a copy with its own clock.
void AnnounceFakePeer(const std::string& AName, double AClockOffsetSeconds, uint16_t AUdpPort) {
  const TDateTime clock =
      UnixMsToDateTime(platform::UnixTimeMs()) + AClockOffsetSeconds / kSecondsPerDay;
  const std::string datagram = BuildDiscoveryDatagramAt(dkAnnounce, clock, 9, AName);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(AUdpPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

TEST(Program, APeerWhoseClockIsOffByMoreThanFiveSecondsIsWarnedAboutNotSynced) {
  TTempDir folder;
  const auto [udp, tcp] = NextPorts();
  TProcess program(
      {DOVRIN_BINARY, "--folder", folder.Path(), "--udp-port", udp, "--tcp-port", tcp});
  ASSERT_TRUE(program.WaitForOutput("Ready"));
  const struct {
    const char* Name;
    double Offset;
    const char* Expected;
  } cases[] = {
      {"ahead-six", 6.2, "] ⚠ ahead-six - clock drift 6s exceeds 5s limit\r\n"},
      {"behind-six", -6.2, "] ⚠ behind-six - clock drift 6s exceeds 5s limit\r\n"},
      {"ahead-five", 4.8, "] ● ahead-five (127.0.0.1)\r\n"},
  };
  for (const auto& c : cases) {
    // Announced again until heard: the discovery socket may still be binding after "Ready".
    const bool heard = test::WaitUntil([&] {
      AnnounceFakePeer(c.Name, c.Offset, static_cast<uint16_t>(std::stoi(udp)));
      return program.WaitForOutput(c.Expected, 200ms);
    });
    EXPECT_TRUE(heard) << c.Name << "\n" << program.Output();
  }
  ASSERT_TRUE(program.WaitForOutput("] ⇄ ahead-five...")) << program.Output();
  program.SendSignal(SIGINT);
  EXPECT_EQ(program.WaitExit(), 0);
  const std::string output = program.Output();
  EXPECT_EQ(output.find("⇄ ahead-six"), std::string::npos) << output;
  EXPECT_EQ(output.find("⇄ behind-six"), std::string::npos) << output;
}

}  // namespace
}  // namespace dovrin
