// The discovery thread: one UDP socket on the discovery port, announcements, replies, goodbyes.
#include "net/Discovery.hpp"

#include <array>
#include <atomic>
#include <thread>
#include <utility>

#include "net/NameClash.hpp"
#include "net/PeerTable.hpp"
#include "net/Protocol.hpp"
#include "platform/Clock.hpp"
#include "platform/LocalAddresses.hpp"
#include "platform/UdpSocket.hpp"
#include "platform/WakeEvent.hpp"

namespace dovrin {

using platform::TIp4Endpoint;
using platform::TUdpSocket;
using platform::TWaitResult;

namespace {
int64_t NowTick() { return static_cast<int64_t>(platform::TickCount64()); }

// The name as it travels: the length field holds at most 255 bytes, and own datagrams must still
// be recognised when they come back.
RawUtf8 WireName(const RawUtf8& AName) { return AName.substr(0, 255); }
}  // namespace

struct TDiscoveryThread::TImpl {
  TImpl(RawUtf8 AName, uint16_t AUdpPort, uint16_t ATcpPort, TDiscoveryHandlers AHandlers,
        TDiscoveryTimings ATimings, std::vector<TUnicastPeer> AUnicast)
      : FName(WireName(AName)),
        FUdpPort(AUdpPort),
        FTcpPort(ATcpPort),
        FTimings(ATimings),
        FBroadcastAddr{platform::kIp4Broadcast, AUdpPort},
        FOnNameClash(AHandlers.OnNameClash),
        FPeers(FName, ATimings.PeerExpiryMs, std::move(AHandlers)),
        FUnicast(std::move(AUnicast)) {}

  void Execute();
  bool SetUp();
  void ReportNameClash(const TIp4Endpoint& AFrom);
  void Loop();
  void HandleDatagram(int ACount, const TIp4Endpoint& AFrom);
  void SendDatagram(TDiscoveryKind AKind, const TIp4Endpoint& ATo) const;
  // To the subnet's broadcast address and to every unicast peer.
  void SendToAll(TDiscoveryKind AKind) const;

  const RawUtf8 FName;
  const uint16_t FUdpPort;
  const uint16_t FTcpPort;
  const TDiscoveryTimings FTimings;
  const TIp4Endpoint FBroadcastAddr;
  const TOnNameClash FOnNameClash;
  TPeerTable FPeers;
  const std::vector<TUnicastPeer> FUnicast;
  TNameClashCheck FNameClashes{platform::LocalIPv4Addresses};  // discovery thread only
  // Set up by the constructor before the thread starts; unchanged afterwards.
  TUdpSocket FSock;
  platform::TSocketError FBindError;
  std::atomic<bool> FTerminated{false};
  platform::TWakeEvent FStopEvent;
  int FIdleTicks = 0;  // discovery thread only
  std::array<uint8_t, kDiscoveryBufferBytes> FBuffer{};
  std::thread FThread;  // started last, once everything above exists
};

void TDiscoveryThread::TImpl::Execute() {
  try {
    SendToAll(dkAnnounce);
    Loop();
  } catch (...) {
    // Out of memory or a handler's error: the service ends quietly, the program runs on.
  }
}

// On the constructor's thread, so the owner knows at once whether the port could be had.
bool TDiscoveryThread::TImpl::SetUp() {
  TUdpSocket socket = TUdpSocket::Open();
  if (!socket.Valid()) {
    FBindError = platform::LastSocketError();
    return false;
  }
  if (!socket.Bind({platform::kIp4Any, FUdpPort}, &FBindError)) return false;
  if (!socket.EnableBroadcast()) {
    FBindError = platform::LastSocketError();
    return false;
  }
  FSock = std::move(socket);
  return true;
}

void TDiscoveryThread::TImpl::Loop() {
  while (!FTerminated.load(std::memory_order_acquire)) {
    const TWaitResult waited = FSock.WaitReadable(FTimings.WaitMs, &FStopEvent);
    if (waited == TWaitResult::Woken) continue;  // Terminate: the loop condition ends it
    if (waited == TWaitResult::Readable) {
      TIp4Endpoint from;
      const int count = FSock.ReceiveFrom(FBuffer.data(), FBuffer.size(), from);
      if (count > 0) HandleDatagram(count, from);
      continue;  // a wait that brought a datagram is never idle, even an empty one
    }
    // Timed out or failed: an idle wait. Only these announce and expire, so a busy network
    // neither floods announcements nor drops peers whose datagrams are still queued.
    if (++FIdleTicks >= FTimings.AnnounceEveryIdleWaits) {
      FIdleTicks = 0;
      SendToAll(dkAnnounce);
    }
    FPeers.Expire(NowTick());
  }
}

void TDiscoveryThread::TImpl::HandleDatagram(int ACount, const TIp4Endpoint& AFrom) {
  TDiscoveryDatagram datagram;
  if (!ParseDiscoveryDatagram(FBuffer.data(), ACount, datagram)) return;
  // Our own broadcasts come back to us; a copy with the same name is ignored the same way,
  // but the user hears of it, since the two can never sync.
  if (datagram.Name == FName) {
    ReportNameClash(AFrom);
    return;
  }
  const RawUtf8 ip = platform::DottedText(AFrom.Address);
  switch (datagram.Kind) {
    case dkAnnounce:
      FPeers.AddOrUpdate(datagram.Name, ip, datagram.UtcTime, datagram.TcpPort, NowTick());
      // After the discovered event has returned; the source port is the announcer's own
      // discovery port, since every copy sends from its bound socket.
      SendDatagram(dkReply, AFrom);
      break;
    case dkReply:
      FPeers.AddOrUpdate(datagram.Name, ip, datagram.UtcTime, datagram.TcpPort, NowTick());
      break;
    case dkGoodbye:
      FPeers.RemoveByName(datagram.Name);
      break;
  }
}

void TDiscoveryThread::TImpl::ReportNameClash(const TIp4Endpoint& AFrom) {
  if (FNameClashes.IsNewClash(AFrom.Address) && FOnNameClash)
    FOnNameClash(platform::DottedText(AFrom.Address));
}

void TDiscoveryThread::TImpl::SendDatagram(TDiscoveryKind AKind, const TIp4Endpoint& ATo) const {
  // Failures (no route, full buffer) are ignored: the next periodic announcement repeats.
  FSock.SendTo(BuildDiscoveryDatagram(AKind, FTcpPort, FName), ATo);
}

void TDiscoveryThread::TImpl::SendToAll(TDiscoveryKind AKind) const {
  SendDatagram(AKind, FBroadcastAddr);
  for (const TUnicastPeer& peer : FUnicast)
    if (const std::optional<uint32_t> address = platform::ResolveIp4(peer.Host))
      SendDatagram(AKind, {*address, peer.Port});
}

TDiscoveryThread::TDiscoveryThread(RawUtf8 AName, uint16_t AUdpPort, uint16_t ATcpPort,
                                   TDiscoveryHandlers AHandlers, TDiscoveryTimings ATimings,
                                   std::vector<TUnicastPeer> AUnicast)
    : FImpl(std::make_unique<TImpl>(std::move(AName), AUdpPort, ATcpPort, std::move(AHandlers),
                                    ATimings, std::move(AUnicast))) {
  if (!FImpl->SetUp()) return;  // the program runs on without discovery
  FImpl->FThread = std::thread([impl = FImpl.get()] { impl->Execute(); });
}

TDiscoveryThread::~TDiscoveryThread() {
  Terminate();
  WaitFor();
}

bool TDiscoveryThread::Bound() const { return FImpl->FSock.Valid(); }

const platform::TSocketError& TDiscoveryThread::BindError() const { return FImpl->FBindError; }

void TDiscoveryThread::SendGoodbye() {
  if (!Bound()) return;
  FImpl->SendToAll(dkGoodbye);
}

int32_t TDiscoveryThread::PeerCount() const { return FImpl->FPeers.Count(); }

TPeerInfoDynArray TDiscoveryThread::GetPeerList() const { return FImpl->FPeers.Snapshot(); }

void TDiscoveryThread::Terminate() {
  FImpl->FTerminated.store(true, std::memory_order_release);
  FImpl->FStopEvent.Signal();
}

void TDiscoveryThread::WaitFor() {
  if (FImpl->FThread.joinable()) FImpl->FThread.join();
}

}  // namespace dovrin
