// Discovery datagram and file-list codecs. Little-endian fields, no alignment.
#include "net/Protocol.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace dovrin {

namespace {
static_assert(std::endian::native == std::endian::little,
              "the codecs copy integers as they lie in memory; a big-endian host needs swaps");

template <typename T>
void Put(char*& AOut, T AValue) {
  std::memcpy(AOut, &AValue, sizeof AValue);
  AOut += sizeof AValue;
}

template <typename T>
T Get(const uint8_t* AIn) {
  T value;
  std::memcpy(&value, AIn, sizeof value);
  return value;
}
}  // namespace

std::string BuildDiscoveryDatagramAt(TDiscoveryKind AKind, TDateTime AUtcTime, uint16_t ATcpPort,
                                     const RawUtf8& AName) {
  const size_t nameBytes = std::min<size_t>(AName.size(), 255);
  std::string datagram(kDiscoveryHeaderBytes + nameBytes, '\0');
  char* out = datagram.data();
  std::memcpy(out, DiscoveryMagic, sizeof DiscoveryMagic);  // offset 0
  out += sizeof DiscoveryMagic;
  Put<uint8_t>(out, AKind);                                 // offset 4
  Put<double>(out, AUtcTime);                               // offset 5
  Put<uint16_t>(out, ATcpPort);                             // offset 13
  Put<uint8_t>(out, static_cast<uint8_t>(nameBytes));       // offset 15
  std::memcpy(out, AName.data(), nameBytes);                // offset 16
  return datagram;
}

std::string BuildDiscoveryDatagram(TDiscoveryKind AKind, uint16_t ATcpPort, const RawUtf8& AName) {
  return BuildDiscoveryDatagramAt(AKind, UtcNow(), ATcpPort, AName);
}

bool ParseDiscoveryDatagram(const uint8_t* AData, int32_t ACount, TDiscoveryDatagram& AOut) {
  AOut.Name.clear();
  if (ACount < static_cast<int32_t>(kDiscoveryHeaderBytes)) return false;
  if (std::memcmp(AData, DiscoveryMagic, sizeof DiscoveryMagic) != 0) return false;
  const uint8_t kind = AData[4];
  if (kind < dkAnnounce || kind > dkGoodbye) return false;
  AOut.Kind = static_cast<TDiscoveryKind>(kind);
  AOut.UtcTime = Get<double>(AData + 5);
  AOut.TcpPort = Get<uint16_t>(AData + 13);
  const uint8_t nameBytes = AData[15];
  if (ACount < static_cast<int32_t>(kDiscoveryHeaderBytes + nameBytes)) return false;
  AOut.Name.assign(reinterpret_cast<const char*>(AData + kDiscoveryHeaderBytes), nameBytes);
  return true;
}

std::string EncodeFileList(const TFileEntries& AEntries) {
  size_t total = sizeof(uint32_t);
  uint32_t count = 0;
  for (const TFileEntry& entry : AEntries) {
    if (entry.RelPath.size() > UINT16_MAX) continue;  // its length cannot travel
    total += kFileListEntryFixedBytes + entry.RelPath.size();
    ++count;
  }
  std::string bytes(total, '\0');
  char* out = bytes.data();
  Put<uint32_t>(out, count);
  for (const TFileEntry& entry : AEntries) {
    if (entry.RelPath.size() > UINT16_MAX) continue;
    Put<uint16_t>(out, static_cast<uint16_t>(entry.RelPath.size()));
    std::memcpy(out, entry.RelPath.data(), entry.RelPath.size());
    out += entry.RelPath.size();
    Put<int64_t>(out, entry.Size);
    Put<double>(out, entry.ModifiedUtc);
    std::memcpy(out, entry.Sha256.data(), std::min(entry.Sha256.size(), kSha256FieldBytes));
    out += kSha256FieldBytes;  // the rest of the field stays zero
  }
  return bytes;
}

namespace {
// The hash field without its padding: characters 0..32 removed at both ends.
RawUtf8 TrimHashField(const uint8_t* AField) {
  size_t begin = 0, end = kSha256FieldBytes;
  while (begin < end && AField[begin] <= 32) ++begin;
  while (end > begin && AField[end - 1] <= 32) --end;
  return RawUtf8(reinterpret_cast<const char*>(AField) + begin, end - begin);
}
}  // namespace

TFileEntries DecodeFileList(std::string_view ABytes) {
  TFileEntries entries;
  if (ABytes.size() < sizeof(uint32_t)) return entries;
  const auto* in = reinterpret_cast<const uint8_t*>(ABytes.data());
  size_t remaining = ABytes.size() - sizeof(uint32_t);
  // A forged count must not size the list beyond what the input can hold.
  const size_t count = std::min<size_t>(Get<uint32_t>(in), remaining / kFileListEntryFixedBytes);
  in += sizeof(uint32_t);
  entries.resize(count);
  for (TFileEntry& entry : entries) {
    if (remaining < sizeof(uint16_t)) break;
    const uint16_t pathBytes = Get<uint16_t>(in);
    in += sizeof(uint16_t);
    remaining -= sizeof(uint16_t);
    if (pathBytes > remaining) break;
    entry.RelPath.assign(reinterpret_cast<const char*>(in), pathBytes);
    in += pathBytes;
    remaining -= pathBytes;
    constexpr size_t tailBytes = kFileListEntryFixedBytes - sizeof(uint16_t);
    if (remaining < tailBytes) break;
    entry.Size = Get<int64_t>(in);
    entry.ModifiedUtc = Get<double>(in + 8);
    entry.Sha256 = TrimHashField(in + 16);
    in += tailBytes;
    remaining -= tailBytes;
  }
  return entries;
}

}  // namespace dovrin
