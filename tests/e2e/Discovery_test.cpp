// The real program on a test LAN: copies find each other, part with a goodbye or by expiry, and
// ignore copies with their own name or another discovery port.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/Process.hpp"
#include "support/TempDir.hpp"
#include "support/TestNet.hpp"

namespace dovrin::test {
namespace {

// The lines of an output without their "[hh:mm:ss] " stamps and line ends.
std::vector<std::string> Lines(const std::string& AOutput) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < AOutput.size()) {
    size_t end = AOutput.find('\n', start);
    if (end == std::string::npos) end = AOutput.size();
    std::string line = AOutput.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 11 && line[0] == '[' && line[3] == ':' && line[6] == ':' &&
        line.compare(9, 2, "] ") == 0)
      line.erase(0, 11);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool HasLine(const std::string& AOutput, const std::string& ALine) {
  const std::vector<std::string> lines = Lines(AOutput);
  return std::find(lines.begin(), lines.end(), ALine) != lines.end();
}

bool HasLineStarting(const std::string& AOutput, const std::string& APrefix) {
  for (const std::string& line : Lines(AOutput))
    if (line.compare(0, APrefix.size(), APrefix) == 0) return true;
  return false;
}

// A status line "● N online: a, b" naming exactly ANames, in any order.
bool HasOnlineLine(const std::string& AOutput, std::vector<std::string> ANames) {
  const std::string prefix = "● " + std::to_string(ANames.size()) + " online: ";
  std::sort(ANames.begin(), ANames.end());
  for (const std::string& line : Lines(AOutput)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::vector<std::string> names;
    for (size_t start = prefix.size();;) {
      const size_t comma = line.find(", ", start);
      names.push_back(line.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 2;
    }
    std::sort(names.begin(), names.end());
    if (names == ANames) return true;
  }
  return false;
}

// One copy of the program in one host of the LAN, syncing a temporary folder of its own.
struct TCopy {
  TCopy(const TTestNet& ANet, int AHost, std::string AName, std::optional<int> AUdpPort = {})
      : Name(std::move(AName)) {
    std::vector<std::string> args{DOVRIN_BINARY, "--folder", Folder.Path(), "--name", Name};
    if (AUdpPort) args.insert(args.end(), {"--udp-port", std::to_string(*AUdpPort)});
    Process = std::make_unique<TProcess>(ANet.CommandIn(AHost, args));
  }

  // Under the sanitizer builds the program reports what it found on its own output.
  ~TCopy() {
    for (const char* report : {"Sanitizer", "runtime error:"})
      EXPECT_EQ(Output().find(report), std::string::npos) << Name << ":\n" << Output();
  }
  TCopy(const TCopy&) = delete;
  TCopy& operator=(const TCopy&) = delete;

  bool WaitForLine(const std::string& ALine, std::chrono::milliseconds ATimeout = 20s) {
    return Process->WaitForOutput([&](const std::string& AOut) { return HasLine(AOut, ALine); },
                                  ATimeout);
  }
  bool WaitForOnline(const std::vector<std::string>& ANames) {
    return Process->WaitForOutput(
        [&](const std::string& AOut) { return HasOnlineLine(AOut, ANames); }, 20s);
  }
  std::string Output() const { return Process->Output(); }

  std::string Name;
  TTempDir Folder;
  std::unique_ptr<TProcess> Process;
};

// Three copies named alpha, beta and gamma in hosts 0, 1 and 2, each seeing the other two.
class ThreeCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    DOVRIN_REQUIRE_TEST_NET();
    FNet = std::make_unique<TTestNet>(3);
    for (int host = 0; host < 3; ++host)
      FCopies.push_back(std::make_unique<TCopy>(*FNet, host, FNames[host]));
    for (int host = 0; host < 3; ++host) {
      std::vector<std::string> others;
      for (int other = 0; other < 3; ++other) {
        if (other == host) continue;
        others.push_back(FNames[other]);
        EXPECT_TRUE(
            FCopies[host]->WaitForLine("● " + FNames[other] + " (" + FNet->Address(other) + ")"))
            << FNames[host] << " did not find " << FNames[other] << ":\n"
            << FCopies[host]->Output();
      }
      ASSERT_TRUE(FCopies[host]->WaitForOnline(others)) << FCopies[host]->Output();
    }
  }

  const std::string FNames[3] = {"alpha", "beta", "gamma"};
  std::unique_ptr<TTestNet> FNet;  // outlives the copies running inside it
  std::vector<std::unique_ptr<TCopy>> FCopies;
};

TEST_F(ThreeCopies, StoppedCopySaysGoodbye) {
  TCopy& gamma = *FCopies[2];
  ASSERT_TRUE(gamma.Process->SendSignal(SIGINT));
  EXPECT_EQ(gamma.Process->WaitExit(), 0);
  EXPECT_TRUE(HasLine(gamma.Output(), "■ Stopping...")) << gamma.Output();
  // Well inside the 15 s expiry: only the goodbye can remove gamma this soon.
  for (int host : {0, 1}) {
    EXPECT_TRUE(FCopies[host]->WaitForLine("○ gamma", 10s)) << FCopies[host]->Output();
    EXPECT_TRUE(FCopies[host]->WaitForOnline({FNames[1 - host]})) << FCopies[host]->Output();
  }
}

TEST_F(ThreeCopies, KilledCopyExpires) {
  ASSERT_TRUE(FCopies[2]->Process->SendSignal(SIGKILL));
  for (int host : {0, 1})
    EXPECT_TRUE(FCopies[host]->WaitForLine("○ gamma", 40s)) << FCopies[host]->Output();
  // The survivors kept announcing to each other all along, so neither lost the other.
  EXPECT_FALSE(HasLine(FCopies[0]->Output(), "○ beta")) << FCopies[0]->Output();
  EXPECT_FALSE(HasLine(FCopies[1]->Output(), "○ alpha")) << FCopies[1]->Output();
}

TEST(DiscoveryE2e, CopiesWithTheSameNameIgnoreEachOther) {
  DOVRIN_REQUIRE_TEST_NET();
  TTestNet net(3);
  TCopy twinA(net, 0, "twin");
  TCopy twinB(net, 1, "twin");
  // The twins' first announcements go out before the witness's, so a twin that did not drop its
  // namesake would have shown it by the time it shows the witness.
  ASSERT_TRUE(twinA.WaitForLine("▶ Ready")) << twinA.Output();
  ASSERT_TRUE(twinB.WaitForLine("▶ Ready")) << twinB.Output();
  TCopy witness(net, 2, "witness");
  // Both twins hear the witness, so broadcasts flow between all three hosts.
  EXPECT_TRUE(twinA.WaitForOnline({"witness"})) << twinA.Output();
  EXPECT_TRUE(twinB.WaitForOnline({"witness"})) << twinB.Output();
  EXPECT_TRUE(witness.WaitForOnline({"twin"})) << witness.Output();
  for (const TCopy* twin : {&twinA, &twinB})
    EXPECT_FALSE(HasLineStarting(twin->Output(), "● twin (")) << twin->Output();
}

// Each twin hears once about the other computer that uses its name, though its datagrams keep
// coming; its own broadcasts, which come back to it, are no such computer.
TEST(DiscoveryE2e, CopiesWithTheSameNameAreWarnedOnceAboutEachOther) {
  DOVRIN_REQUIRE_TEST_NET();
  TTestNet net(2);
  TCopy twinA(net, 0, "twin");
  TCopy twinB(net, 1, "twin");
  const auto warning = [&](int AOther) {
    return "⚠ Another computer (" + net.Address(AOther) +
           ") uses this computer's name twin: the two cannot see each other. Start one with "
           "--name";
  };
  ASSERT_TRUE(twinA.WaitForLine(warning(1))) << twinA.Output();
  ASSERT_TRUE(twinB.WaitForLine(warning(0))) << twinB.Output();
  // Two more announcement periods (about 5 s each) from each twin.
  std::this_thread::sleep_for(12s);
  for (TCopy* twin : {&twinA, &twinB}) {
    const std::vector<std::string> lines = Lines(twin->Output());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& ALine) { return ALine.starts_with("⚠ "); }),
              1)
        << twin->Output();
  }
}

TEST(DiscoveryE2e, CopiesOnDifferentUdpPortsNeverMeet) {
  DOVRIN_REQUIRE_TEST_NET();
  TTestNet net(3);
  TCopy loner(net, 0, "loner", 17731);
  ASSERT_TRUE(loner.WaitForLine("○ Waiting for peers...")) << loner.Output();
  TCopy left(net, 1, "left", 17741);
  TCopy right(net, 2, "right", 17741);
  // left and right meet; their first announcements reached the loner's host long before.
  EXPECT_TRUE(left.WaitForOnline({"right"})) << left.Output();
  EXPECT_TRUE(right.WaitForOnline({"left"})) << right.Output();
  EXPECT_FALSE(HasLineStarting(loner.Output(), "● ")) << loner.Output();
  EXPECT_TRUE(HasLine(loner.Output(), "⌁ UDP :17731, TCP :7732")) << loner.Output();
}

}  // namespace
}  // namespace dovrin::test
