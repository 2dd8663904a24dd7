// Wire codecs: the discovery datagram and the transfer protocol's file list. Bytes in, records out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Types.hpp"

namespace dovrin {

enum TDiscoveryKind : uint8_t { dkAnnounce = 1, dkReply = 2, dkGoodbye = 3 };

inline constexpr char DiscoveryMagic[4] = {'D', 'V', 'R', 'N'};
inline constexpr size_t kDiscoveryHeaderBytes = 16;  // magic 4, kind 1, time 8, port 2, length 1

struct TDiscoveryDatagram {
  TDiscoveryKind Kind = dkAnnounce;
  TDateTime UtcTime = 0.0;
  uint16_t TcpPort = 0;
  RawUtf8 Name;
};

// 16 + N bytes; reads the UTC clock once. The name must be at most 255 bytes.
std::string BuildDiscoveryDatagram(TDiscoveryKind AKind, uint16_t ATcpPort, const RawUtf8& AName);
// The same with a given clock value (for tests and for callers that already read it).
std::string BuildDiscoveryDatagramAt(TDiscoveryKind AKind, TDateTime AUtcTime, uint16_t ATcpPort,
                                     const RawUtf8& AName);

// True for a valid datagram (trailing bytes ignored). On false AOut.Name is empty and the
// other fields are to be ignored. Never reads past ACount bytes.
bool ParseDiscoveryDatagram(const uint8_t* AData, int32_t ACount, TDiscoveryDatagram& AOut);

enum TTransferCommand : uint8_t {
  tcGetList = 1,
  tcGetFile = 2,
  tcDeleteNotify = 3,
  tcChangesNotify = 4,
  // Copies built before these answer them by closing the connection without a reply.
  tcGetListSince = 5,  // the list, or what changed in it since a generation (net/Batch.hpp)
  tcGetFiles = 6,      // several files on one connection (net/Batch.hpp)
};

inline constexpr size_t kFileListEntryFixedBytes = 82;  // u16 length + i64 + f64 + 64-byte hash
inline constexpr size_t kSha256FieldBytes = 64;
inline constexpr uint32_t MaxFileListBytes = 104857600;  // 100 MiB
inline constexpr uint16_t MaxRequestPathBytes = 4096;
inline constexpr size_t TransferChunkSize = 65536;

// u32 count, then per entry: u16 L, L path bytes, i64 size, f64 time, 64-byte zero-padded hash.
// One allocation at the final size. Entries whose path exceeds 65535 bytes are left out.
std::string EncodeFileList(const TFileEntries& AEntries);

// Never fails: stops early on short input, keeping the counted size with empty entries after the
// stop. The count is bounded by what the input can hold (82 bytes per entry).
TFileEntries DecodeFileList(std::string_view ABytes);

}  // namespace dovrin
