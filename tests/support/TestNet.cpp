// The test LAN: `ip netns`, a bridge and veth pairs; setns for threads that work inside a host.
#include "TestNet.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <exception>
#include <random>
#include <stdexcept>
#include <thread>

namespace dovrin::test {

namespace {
void Ip(const std::vector<std::string>& AArgs) {
  std::vector<std::string> command{"ip"};
  command.insert(command.end(), AArgs.begin(), AArgs.end());
  const TRunResult result = RunCommand(command);
  if (result.ExitCode != 0) {
    std::string text;
    for (const std::string& arg : command) text += arg + " ";
    throw std::runtime_error(text + "failed: " + result.Output);
  }
}

// Names carry the PID and a random part, so parallel runs and several nets in one process never
// collide in the machine-wide /run/netns.
std::string UniquePrefix() {
  std::random_device random;
  return "dvt" + std::to_string(::getpid()) + "-" + std::to_string(random() % 1000000);
}
}  // namespace

bool TTestNet::Supported() {
  if (::geteuid() != 0) return false;
  const std::string probe = UniquePrefix() + "-probe";
  try {
    if (RunCommand({"ip", "netns", "add", probe}).ExitCode != 0) return false;
    RunCommand({"ip", "netns", "del", probe});
    return true;
  } catch (const std::exception&) {
    return false;  // no ip program
  }
}

TTestNet::TTestNet(int AHostCount) : FPrefix(UniquePrefix()), FBridge(FPrefix + "-br") {
  try {
    Build(AHostCount);
  } catch (...) {
    TearDown();
    throw;
  }
}

TTestNet::~TTestNet() { TearDown(); }

void TTestNet::Build(int AHostCount) {
  Ip({"netns", "add", FBridge});
  FMade.push_back(FBridge);
  Ip({"-n", FBridge, "link", "add", "br0", "type", "bridge"});
  Ip({"-n", FBridge, "link", "set", "br0", "up"});
  for (int i = 0; i < AHostCount; ++i) {
    const std::string host = FPrefix + "-h" + std::to_string(i);
    const std::string port = "p" + std::to_string(i);
    Ip({"netns", "add", host});
    FMade.push_back(host);
    FHosts.push_back(host);
    Ip({"-n", FBridge, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", host});
    Ip({"-n", FBridge, "link", "set", port, "master", "br0", "up"});
    Ip({"-n", host, "addr", "add", Address(i) + "/24", "dev", "eth0"});
    Ip({"-n", host, "link", "set", "lo", "up"});
    Ip({"-n", host, "link", "set", "eth0", "up"});
    // Without a default route the limited broadcast has no way out ("network unreachable").
    Ip({"-n", host, "route", "add", "default", "dev", "eth0"});
  }
}

void TTestNet::TearDown() noexcept {
  // Deleting a namespace also deletes the veth ends inside it, and with them their peers.
  for (auto it = FMade.rbegin(); it != FMade.rend(); ++it) {
    try {
      RunCommand({"ip", "netns", "del", *it});
    } catch (...) {
    }
  }
  FMade.clear();
}

std::string TTestNet::Address(int AHost) const { return "198.18.1." + std::to_string(AHost + 1); }

std::vector<std::string> TTestNet::CommandIn(int AHost,
                                             const std::vector<std::string>& AArgs) const {
  // `ip netns exec` replaces itself with the program, so the PID is the program's own.
  std::vector<std::string> command{"ip", "netns", "exec", Namespace(AHost)};
  command.insert(command.end(), AArgs.begin(), AArgs.end());
  return command;
}

TRunResult TTestNet::Run(int AHost, const std::vector<std::string>& AArgs) const {
  return RunCommand(CommandIn(AHost, AArgs));
}

void TTestNet::RunInHost(int AHost, const std::function<void()>& AFunction) const {
  const std::string path = "/run/netns/" + Namespace(AHost);
  std::exception_ptr failure;
  // A thread of its own: setns changes only the calling thread, and this one ends right after.
  std::thread worker([&] {
    try {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw std::runtime_error("cannot open " + path);
      const int entered = ::setns(fd, CLONE_NEWNET);
      ::close(fd);
      if (entered != 0) throw std::runtime_error("cannot enter " + path);
      AFunction();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace dovrin::test
