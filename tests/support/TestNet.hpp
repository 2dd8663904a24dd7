// A LAN of network namespaces for multi-host tests: one bridge, N hosts on 198.18.1.0/24.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Process.hpp"

namespace dovrin::test {

// Every host gets "eth0" with 198.18.1.<index + 1>/24 on a bridge that lives in a namespace of its
// own, loopback up and a default route through eth0, so that 255.255.255.255 broadcasts leave
// through eth0 and reach every other host. Nothing touches the namespace the test runs in.
// The destructor removes every namespace, also after a failed assertion.
class TTestNet {
 public:
  // Raises std::runtime_error when a step fails; whatever was made by then is removed again.
  explicit TTestNet(int AHostCount);
  ~TTestNet();
  TTestNet(const TTestNet&) = delete;
  TTestNet& operator=(const TTestNet&) = delete;

  // Whether namespaces can be made here (root with iproute2); probes by making one.
  static bool Supported();

  int HostCount() const { return static_cast<int>(FHosts.size()); }
  const std::string& Namespace(int AHost) const { return FHosts.at(static_cast<size_t>(AHost)); }
  // "198.18.1.<AHost + 1>".
  std::string Address(int AHost) const;

  // The argument list that runs AArgs inside host AHost (for TProcess).
  std::vector<std::string> CommandIn(int AHost, const std::vector<std::string>& AArgs) const;
  // Runs AArgs inside host AHost to its end.
  TRunResult Run(int AHost, const std::vector<std::string>& AArgs) const;
  // Runs AFunction on a new thread that has entered host AHost and waits for it; sockets and
  // threads that it creates stay in that host. Rethrows what AFunction throws.
  void RunInHost(int AHost, const std::function<void()>& AFunction) const;

 private:
  void Build(int AHostCount);
  void TearDown() noexcept;

  std::string FPrefix;              // unique per process and object: "dvt<pid>-<random>"
  std::string FBridge;              // namespace holding the bridge
  std::vector<std::string> FHosts;  // host namespaces
  std::vector<std::string> FMade;   // namespaces that exist and must be removed
};

}  // namespace dovrin::test

// Skips the current test where namespaces cannot be made (not root, no iproute2).
#define DOVRIN_REQUIRE_TEST_NET()                                            \
  do {                                                                       \
    if (!::dovrin::test::TTestNet::Supported())                              \
      GTEST_SKIP() << "needs root and iproute2 to build network namespaces"; \
  } while (false)
