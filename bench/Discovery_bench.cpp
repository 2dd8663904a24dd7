// Discovery costs: building and parsing a datagram, refreshing a peer, one announce-reply round
// trip over loopback. Run inside a private network namespace (it opens UDP sockets).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "net/Discovery.hpp"
#include "net/PeerTable.hpp"
#include "net/Protocol.hpp"
#include "platform/UdpSocket.hpp"

namespace dovrin {
namespace {

void BM_BuildDatagram(benchmark::State& AState) {
  for (auto _ : AState)
    benchmark::DoNotOptimize(BuildDiscoveryDatagram(dkAnnounce, 7732, "calm-wren"));
}
BENCHMARK(BM_BuildDatagram);

void BM_ParseDatagram(benchmark::State& AState) {
  const std::string bytes = BuildDiscoveryDatagram(dkAnnounce, 7732, "calm-wren");
  TDiscoveryDatagram datagram;
  for (auto _ : AState) {
    benchmark::DoNotOptimize(ParseDiscoveryDatagram(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                    static_cast<int32_t>(bytes.size()), datagram));
  }
}
BENCHMARK(BM_ParseDatagram);

// Refreshing the last of N known peers: the linear search a busy subnet costs per datagram.
void BM_PeerTableRefresh(benchmark::State& AState) {
  TPeerTable table("self", kPeerExpiryMs, {});
  const int peers = static_cast<int>(AState.range(0));
  for (int i = 0; i < peers; ++i)
    table.AddOrUpdate("peer-" + std::to_string(i), "198.18.1.2", 1.0, 7732, 0);
  const RawUtf8 last = "peer-" + std::to_string(peers - 1);
  int64_t tick = 0;
  for (auto _ : AState) table.AddOrUpdate(last, "198.18.1.2", 1.0, 7732, ++tick);
}
BENCHMARK(BM_PeerTableRefresh)->Arg(1)->Arg(16)->Arg(256);

// An announcement sent to the service and its reply received back, over loopback.
void BM_AnnounceReplyRoundTrip(benchmark::State& AState) {
  using namespace platform;
  TUdpSocket probe = TUdpSocket::Open();
  probe.Bind({kIp4Any, 0});
  const uint16_t port = probe.LocalPort();
  probe = TUdpSocket();
  TDiscoveryThread service("self", port, 7732, {});
  TUdpSocket peer = TUdpSocket::Open();
  peer.Bind({kIp4Loopback, 0});
  const std::string announce = BuildDiscoveryDatagram(dkAnnounce, 7733, "peer");
  uint8_t buffer[512];
  TIp4Endpoint from;
  // The service binds on its own thread: announce until it answers before timing anything.
  bool answered = false;
  for (int attempt = 0; attempt < 100 && !answered; ++attempt) {
    peer.SendTo(announce, {kIp4Loopback, port});
    answered = peer.WaitReadable(100, nullptr) == TWaitResult::Readable &&
               peer.ReceiveFrom(buffer, sizeof buffer, from) > 0;
  }
  while (peer.ReceiveFrom(buffer, sizeof buffer, from) > 0) {
  }
  if (!answered) AState.SkipWithError("the service never answered");
  for (auto _ : AState) {
    peer.SendTo(announce, {kIp4Loopback, port});
    if (peer.WaitReadable(5000, nullptr) != TWaitResult::Readable ||
        peer.ReceiveFrom(buffer, sizeof buffer, from) <= 0) {
      AState.SkipWithError("no reply");
      break;
    }
  }
}
BENCHMARK(BM_AnnounceReplyRoundTrip)->UseRealTime();

}  // namespace
}  // namespace dovrin

BENCHMARK_MAIN();
