// Peer discovery service: UDP broadcast announcements, replies, goodbyes and peer expiry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/Types.hpp"
#include "platform/SocketError.hpp"

namespace dovrin {

using TOnPeerEvent = std::function<void(const TPeerInfo& APeer)>;
// AIP: the dotted address of another computer that sends this copy's own name.
using TOnNameClash = std::function<void(const RawUtf8& AIP)>;

// Handed over at construction, so the thread never reads a handler while it is being set.
// OnPeerDiscovered fires after the peer lock is released; OnPeerLost fires while it is held
// and must not call PeerCount or GetPeerList. OnNameClash fires once per foreign address and
// run, with no lock held. An unset handler is skipped.
struct TDiscoveryHandlers {
  TOnPeerEvent OnPeerDiscovered;
  TOnPeerEvent OnPeerLost;
  TOnNameClash OnNameClash = nullptr;
};

inline constexpr int kDiscoveryWaitMs = 512;
inline constexpr int kAnnounceEveryIdleWaits = 10;
inline constexpr int64_t kPeerExpiryMs = 15000;
inline constexpr size_t kDiscoveryBufferBytes = 65536;

// The service's pace; tests shorten it so that announcements and expiry need no long waits.
struct TDiscoveryTimings {
  int WaitMs = kDiscoveryWaitMs;                         // one receive wait
  int AnnounceEveryIdleWaits = kAnnounceEveryIdleWaits;  // waits without a datagram
  int64_t PeerExpiryMs = kPeerExpiryMs;                  // silence before a peer is dropped
};

// A computer to announce to directly (by unicast) besides the broadcast: one beyond the subnet.
struct TUnicastPeer {
  RawUtf8 Host;   // a dotted IPv4 address or a host name, looked up at each announcement
  uint16_t Port;  // its discovery port
};

class TDiscoveryThread {
 public:
  // Binds 0.0.0.0:AUdpPort and enables broadcast, then starts the thread, which announces at
  // once. When the port cannot be had no thread runs, and the object stays usable with no
  // peers; Bound() and BindError() tell so as soon as the constructor returns.
  // Announcements and the goodbye also go to each of AUnicast.
  TDiscoveryThread(RawUtf8 AName, uint16_t AUdpPort, uint16_t ATcpPort,
                   TDiscoveryHandlers AHandlers, TDiscoveryTimings ATimings = {},
                   std::vector<TUnicastPeer> AUnicast = {});
  ~TDiscoveryThread();  // Terminate, WaitFor, close the socket
  TDiscoveryThread(const TDiscoveryThread&) = delete;
  TDiscoveryThread& operator=(const TDiscoveryThread&) = delete;

  // True when the socket is bound and the service runs.
  bool Bound() const;
  // Why the port could not be had; Kind None when Bound().
  const platform::TSocketError& BindError() const;

  // One dkGoodbye to 255.255.255.255 on the calling thread; nothing without a socket.
  void SendGoodbye();
  int32_t PeerCount() const;
  TPeerInfoDynArray GetPeerList() const;

  // Asks the loop to end and wakes its wait at once; the peers stay in the list.
  void Terminate();
  // Returns when the thread has ended (at once after a failed bind). Called by the owner only.
  void WaitFor();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace dovrin
