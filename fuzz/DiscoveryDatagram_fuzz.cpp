// Fuzz target: the discovery datagram reader. The input is one datagram and, since bytes after a
// datagram are ignored, possibly more behind it; each valid one is rebuilt byte for byte and
// applied to a peer table as the discovery service applies it.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "FuzzCheck.hpp"
#include "net/PeerTable.hpp"
#include "net/Protocol.hpp"

namespace {

using namespace dovrin;
using fuzz::Check;

constexpr char kOwnName[] = "self";
constexpr size_t kMaxDatagramsPerInput = 64;

void CheckRoundTrip(std::string_view ABytes, const TDiscoveryDatagram& ADatagram) {
  Check(ABytes.size() >= kDiscoveryHeaderBytes + ADatagram.Name.size(), "name within the input");
  const std::string rebuilt = BuildDiscoveryDatagramAt(ADatagram.Kind, ADatagram.UtcTime,
                                                       ADatagram.TcpPort, ADatagram.Name);
  Check(rebuilt == ABytes.substr(0, rebuilt.size()), "a valid datagram rebuilds byte for byte");
  TDiscoveryDatagram again;
  Check(ParseDiscoveryDatagram(reinterpret_cast<const uint8_t*>(rebuilt.data()),
                               static_cast<int32_t>(rebuilt.size()), again),
        "a rebuilt datagram parses");
  Check(again.Kind == ADatagram.Kind && again.TcpPort == ADatagram.TcpPort &&
            again.Name == ADatagram.Name &&
            std::bit_cast<uint64_t>(again.UtcTime) == std::bit_cast<uint64_t>(ADatagram.UtcTime),
        "a rebuilt datagram gives the same fields");
}

void Apply(TPeerTable& ATable, const TDiscoveryDatagram& ADatagram, int64_t ANowTick) {
  if (ADatagram.Name == kOwnName) return;
  if (ADatagram.Kind == dkGoodbye)
    ATable.RemoveByName(ADatagram.Name);
  else
    ATable.AddOrUpdate(ADatagram.Name, "198.18.0.2", ADatagram.UtcTime, ADatagram.TcpPort,
                       ANowTick);
}

void CheckTable(const TPeerTable& ATable, int AFound, int ALost) {
  const TPeerInfoDynArray peers = ATable.Snapshot();
  Check(static_cast<size_t>(ATable.Count()) == peers.size(), "count matches the snapshot");
  Check(ATable.Count() == AFound - ALost, "each peer in the table was found and not yet lost");
  std::set<RawUtf8> names;
  for (const TPeerInfo& peer : peers) {
    Check(peer.Name != kOwnName, "the own name never enters");
    Check(names.insert(peer.Name).second, "one entry per name");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  int found = 0, lost = 0;
  TPeerTable table(kOwnName, kPeerExpiryMs,
                   {[&](const TPeerInfo&) { ++found; }, [&](const TPeerInfo&) { ++lost; }});
  std::string_view rest(reinterpret_cast<const char*>(AData), ASize);
  int64_t tick = 0;
  for (size_t i = 0; i < kMaxDatagramsPerInput && !rest.empty(); ++i) {
    TDiscoveryDatagram datagram;
    const auto count = static_cast<int32_t>(std::min<size_t>(rest.size(), INT32_MAX));
    if (!ParseDiscoveryDatagram(reinterpret_cast<const uint8_t*>(rest.data()), count, datagram)) {
      Check(datagram.Name.empty(), "a refused datagram leaves the name empty");
      break;
    }
    CheckRoundTrip(rest, datagram);
    tick += datagram.TcpPort;  // the port doubles as the time that passed before this datagram
    Apply(table, datagram, tick);
    table.Expire(tick);
    CheckTable(table, found, lost);
    rest.remove_prefix(kDiscoveryHeaderBytes + datagram.Name.size());
  }
  table.Expire(tick + kPeerExpiryMs + 1);
  Check(table.Count() == 0 && found == lost, "every peer expires");
  return 0;
}
