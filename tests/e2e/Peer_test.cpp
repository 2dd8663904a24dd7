// Copies on two subnets joined by a router: broadcasts stay on each subnet, and --peer makes the
// two find each other and sync all the same.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "support/Process.hpp"
#include "support/TempDir.hpp"
#include "support/TestNet.hpp"
#include "support/WaitFor.hpp"

namespace dovrin {
namespace {

using namespace std::chrono_literals;

// Host "a" on 198.18.10.0/24, host "b" on 198.18.20.0/24, and a router namespace between them
// that forwards. Everything is removed again by the destructor.
class TRoutedNet {
 public:
  TRoutedNet() : FPrefix("dvp" + std::to_string(::getpid()) + "-" + std::to_string(Random())) {
    for (const char* name : {"r", "a", "b"}) {
      Ip({"netns", "add", Ns(name)});
      FMade.push_back(Ns(name));
      Ip({"-n", Ns(name), "link", "set", "lo", "up"});
    }
    Side("a", "10");
    Side("b", "20");
    Run({"ip", "netns", "exec", Ns("r"), "sysctl", "-q", "-w", "net.ipv4.ip_forward=1"});
  }
  ~TRoutedNet() {
    for (const std::string& ns : FMade) test::RunCommand({"ip", "netns", "del", ns});
  }
  std::string Ns(const std::string& AName) const { return FPrefix + AName; }
  static std::string Address(const std::string& ASide) {
    return ASide == "a" ? "198.18.10.2" : "198.18.20.2";
  }
  std::vector<std::string> CommandIn(const std::string& AName,
                                     const std::vector<std::string>& AArgs) const {
    std::vector<std::string> command = {"ip", "netns", "exec", Ns(AName)};
    command.insert(command.end(), AArgs.begin(), AArgs.end());
    return command;
  }

 private:
  static unsigned Random() { return std::random_device{}() % 100000; }
  static void Run(const std::vector<std::string>& AArgs) {
    const test::TRunResult result = test::RunCommand(AArgs);
    if (result.ExitCode != 0) throw std::runtime_error("failed: " + AArgs[3] + result.Output);
  }
  static void Ip(std::vector<std::string> AArgs) {
    AArgs.insert(AArgs.begin(), "ip");
    const test::TRunResult result = test::RunCommand(AArgs);
    if (result.ExitCode != 0) throw std::runtime_error("ip failed: " + result.Output);
  }
  // A veth pair from host ASide to the router, on 198.18.<ANet>.0/24; the router is .1.
  void Side(const std::string& ASide, const std::string& ANet) {
    const std::string host = "h" + ASide + std::to_string(::getpid() % 10000);
    const std::string router = "r" + ASide + std::to_string(::getpid() % 10000);
    Ip({"link", "add", host, "type", "veth", "peer", "name", router});
    Ip({"link", "set", host, "netns", Ns(ASide)});
    Ip({"link", "set", router, "netns", Ns("r")});
    Ip({"-n", Ns(ASide), "addr", "add", "198.18." + ANet + ".2/24", "dev", host});
    Ip({"-n", Ns("r"), "addr", "add", "198.18." + ANet + ".1/24", "dev", router});
    Ip({"-n", Ns(ASide), "link", "set", host, "up"});
    Ip({"-n", Ns("r"), "link", "set", router, "up"});
    Ip({"-n", Ns(ASide), "route", "add", "default", "via", "198.18." + ANet + ".1"});
  }

  std::string FPrefix;
  std::vector<std::string> FMade;
};

TEST(PeerOption, CopiesOnTwoSubnetsFindEachOtherThroughPeerAndSync) {
  DOVRIN_REQUIRE_TEST_NET();
  TRoutedNet net;
  test::TTempDir folderA;
  test::TTempDir folderB;
  folderA.WriteFile("from-a.txt", "written on a");
  folderB.WriteFile("sub/from-b.txt", "written on b");
  test::TProcess a(net.CommandIn("a", {DOVRIN_BINARY, "--folder", folderA.Path(), "--name",
                                       "copy-a", "--peer", TRoutedNet::Address("b")}));
  test::TProcess b(net.CommandIn("b", {DOVRIN_BINARY, "--folder", folderB.Path(), "--name",
                                       "copy-b", "--peer", TRoutedNet::Address("a") + ":7731"}));
  EXPECT_TRUE(a.WaitForOutput("● copy-b (198.18.20.2)", 30s)) << a.Output();
  EXPECT_TRUE(b.WaitForOutput("● copy-a (198.18.10.2)", 30s)) << b.Output();
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        return folderA.ReadFile("sub/from-b.txt") == "written on b" &&
               folderB.ReadFile("from-a.txt") == "written on a";
      },
      60s))
      << a.Output() << b.Output();
}

}  // namespace
}  // namespace dovrin
