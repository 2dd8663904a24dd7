// Helpers shared by the discovery tests: a recorder of the handlers' events and a test socket
// that plays one peer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/Discovery.hpp"
#include "net/Protocol.hpp"
#include "platform/UdpSocket.hpp"

namespace dovrin::test {

using namespace std::chrono_literals;
using platform::TIp4Endpoint;
using platform::TUdpSocket;
using platform::TWaitResult;

// The events a service fired, in order; safe to read while the service's thread adds to it.
class TEventLog {
 public:
  TDiscoveryHandlers Handlers() {
    return {[this](const TPeerInfo& APeer) { Add(FDiscovered, APeer); },
            [this](const TPeerInfo& APeer) { Add(FLost, APeer); },
            [this](const RawUtf8& AIP) {
              std::lock_guard guard(FMutex);
              FClashes.push_back(AIP);
            }};
  }
  // The addresses that OnNameClash reported, in order.
  std::vector<RawUtf8> Clashes() const {
    std::lock_guard guard(FMutex);
    return FClashes;
  }
  std::vector<TPeerInfo> Discovered() const { return Copy(FDiscovered); }
  std::vector<TPeerInfo> Lost() const { return Copy(FLost); }
  std::vector<std::string> LostNames() const {
    std::vector<std::string> names;
    for (const TPeerInfo& peer : Lost()) names.push_back(peer.Name);
    return names;
  }

 private:
  void Add(std::vector<TPeerInfo>& AEvents, const TPeerInfo& APeer) {
    std::lock_guard guard(FMutex);
    AEvents.push_back(APeer);
  }
  std::vector<TPeerInfo> Copy(const std::vector<TPeerInfo>& AEvents) const {
    std::lock_guard guard(FMutex);
    return AEvents;
  }

  mutable std::mutex FMutex;
  std::vector<TPeerInfo> FDiscovered;
  std::vector<TPeerInfo> FLost;
  std::vector<RawUtf8> FClashes;
};

constexpr uint16_t kOwnTcpPort = 7732;

// A port that nothing in this namespace holds right now.
inline uint16_t FreeUdpPort() {
  TUdpSocket probe = TUdpSocket::Open();
  EXPECT_TRUE(probe.Bind({platform::kIp4Any, 0}));
  return probe.LocalPort();
}

// A test socket acting as one peer. Named apart from the transfer tests' stand-in peer: both
// headers go into one test binary, where two inline classes of one name would be one class.
class TFakeDiscoveryPeer {
 public:
  // Bound to 127.0.0.1 on a free port, talking to the service at ATarget.
  explicit TFakeDiscoveryPeer(TIp4Endpoint ATarget)
      : FTarget(ATarget), FSocket(TUdpSocket::Open()) {
    EXPECT_TRUE(FSocket.Bind({platform::kIp4Loopback, 0}));
  }
  // Bound as given (0.0.0.0 at the discovery port, to hear broadcasts).
  TFakeDiscoveryPeer(TIp4Endpoint ATarget, TUdpSocket ASocket)
      : FTarget(ATarget), FSocket(std::move(ASocket)) {}

  uint16_t Port() const { return FSocket.LocalPort(); }
  void SendRaw(std::string_view ABytes) const { EXPECT_TRUE(FSocket.SendTo(ABytes, FTarget)); }
  void Send(TDiscoveryKind AKind, const RawUtf8& AName, uint16_t ATcpPort = 5000,
            TDateTime ATime = 45000.5) const {
    SendRaw(BuildDiscoveryDatagramAt(AKind, ATime, ATcpPort, AName));
  }
  // The next datagram, if one comes within ATimeout.
  std::optional<TDiscoveryDatagram> Receive(std::chrono::milliseconds ATimeout = 10s) const {
    if (FSocket.WaitReadable(static_cast<int>(ATimeout.count()), nullptr) != TWaitResult::Readable)
      return std::nullopt;
    uint8_t buffer[512];
    TIp4Endpoint from;
    const int count = FSocket.ReceiveFrom(buffer, sizeof buffer, from);
    TDiscoveryDatagram datagram;
    if (count <= 0 || !ParseDiscoveryDatagram(buffer, count, datagram)) return std::nullopt;
    return datagram;
  }
  bool Idle() const { return FSocket.WaitReadable(0, nullptr) == TWaitResult::TimedOut; }

  // Announces until the service answers: it may not have bound its port yet. The first reply.
  std::optional<TDiscoveryDatagram> AnnounceUntilAnswered(const RawUtf8& AName) const {
    for (int attempt = 0; attempt < 100; ++attempt) {
      Send(dkAnnounce, AName);
      if (auto reply = Receive(200ms)) return reply;
    }
    return std::nullopt;
  }
  // Reads whatever is waiting, such as late answers to repeated announcements.
  void Drain() const {
    while (!Idle()) Receive(0ms);
  }

 private:
  TIp4Endpoint FTarget;
  TUdpSocket FSocket;
};

}  // namespace dovrin::test
