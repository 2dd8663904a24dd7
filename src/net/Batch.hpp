// Codecs of the list-since (5) and several-files (6) requests and their replies. Bytes in, records
// out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/FileList.hpp"
#include "core/Types.hpp"
#include "net/Protocol.hpp"

namespace dovrin {

inline constexpr size_t kListSinceRequestBytes = 17;  // command 1, run id 8, generation 8
inline constexpr size_t kListReplyHeaderBytes = 21;   // kind 1, run id 8, generation 8, length 4
inline constexpr uint16_t MaxBatchFiles = 1024;       // paths in one command 6 request
inline constexpr size_t kBatchItemHeaderBytes = 8;    // the i64 size in front of each file
inline constexpr int64_t kBatchItemMissing = -1;  // size of a file that is missing or unreadable

struct TListSinceRequest {
  uint64_t RunId = 0;
  uint64_t Generation = 0;  // 0: the whole list

  bool operator==(const TListSinceRequest&) const = default;
};

enum TListReplyKind : uint8_t { lrFull = 0, lrDelta = 1 };

struct TListReply {
  TListReplyKind Kind = lrFull;
  uint64_t RunId = 0;       // the answering copy's run
  uint64_t Generation = 0;  // its list's generation: what to ask "since" next time
  TFileEntries Entries;     // full: the whole list; delta: the entries changed since then
  // Delta only: paths that left the list since then, oldest first. Apply them before Entries:
  // a path removed and added again is in both.
  std::vector<RawUtf8> Removed;
  // Set by the client when the reply broke off or was malformed; the rest is then empty.
  bool Failed = false;
};

// 17 bytes: command 5, run id, generation.
std::string EncodeListSinceRequest(const TListSinceRequest& ARequest);
// The request at the start of ABytes, command byte included; nullopt for another command or
// fewer than 17 bytes. Bytes after it are left alone.
std::optional<TListSinceRequest> ParseListSinceRequest(std::span<const uint8_t> ABytes);

// A delta answers only a request of ASnapshot's run whose generation is neither 0, nor older
// than the oldest one the snapshot still has removals for, nor newer than the snapshot.
bool CanAnswerWithDelta(const TFileListSnapshot& ASnapshot, const TListSinceRequest& ARequest);
// The whole reply the server sends: a delta when CanAnswerWithDelta, else the full list.
std::string EncodeListReply(const TFileListSnapshot& ASnapshot, const TListSinceRequest& ARequest);
// The reply bytes of a record (Failed is not sent): kind, run, generation, u32 length, the
// entries as EncodeFileList writes them, u32 count, each removed path as u16 length + bytes.
std::string EncodeListReply(const TListReply& AReply);

// Reads a list reply in the pieces it asks for, so that a forged length is refused before
// anything is allocated for it and the reader never takes a byte beyond the reply.
class TListReplyReader {
 public:
  // The byte count the next Feed takes; 0 once the reply is complete or refused.
  size_t Wanted() const;
  // Takes exactly Wanted() bytes. False when they refuse the reply: an unknown kind, a block
  // length outside 4..MaxFileListBytes, removed paths in a full reply or beyond
  // MaxFileListBytes in all, or a removed path of length 0.
  bool Feed(std::span<const uint8_t> ABytes);
  bool Complete() const { return FStep == TStep::Complete; }
  TListReply TakeReply() { return std::move(FReply); }

 private:
  enum class TStep : uint8_t { Header, Block, RemovedCount, PathLength, Path, Complete, Refused };

  bool Refuse();
  bool FeedHeader(std::span<const uint8_t> ABytes);
  bool FeedRemovedCount(std::span<const uint8_t> ABytes);
  bool FeedPathLength(std::span<const uint8_t> ABytes);
  bool NextPathOrDone();

  TStep FStep = TStep::Header;
  uint32_t FBlockBytes = 0;
  uint32_t FPathsLeft = 0;
  uint16_t FPathBytes = 0;
  TListReply FReply;
};

// The list reply at the start of ABytes, read as the client reads it; nullopt when refused or
// short. AUsed (if given) receives how many bytes the reply took.
std::optional<TListReply> DecodeListReply(std::span<const uint8_t> ABytes, size_t* AUsed = nullptr);

// Command 6, u16 count, each path as u16 length + bytes. The caller keeps to 1..1024 paths of
// 1..4096 bytes; a longer path travels as the low 16 bits of its length and as many bytes.
std::string EncodeBatchRequest(std::span<const RawUtf8> APaths);

// Reads the rest of a command 6 request after its command byte, in the pieces it asks for: a
// count or a length out of range is refused before anything is allocated for it.
class TBatchRequestReader {
 public:
  // The byte count the next Feed takes: 2 (count), then 2 (length) and the path for each;
  // 0 once the request is complete or refused.
  size_t Wanted() const;
  // Takes exactly Wanted() bytes. False when they refuse the request: a count outside 1..1024,
  // a length outside 1..4096, or a path that IsSafeRelPath refuses or that is left out.
  bool Feed(std::span<const uint8_t> ABytes);
  bool Complete() const { return FStep == TStep::Complete; }
  std::vector<RawUtf8> TakePaths() { return std::move(FPaths); }

 private:
  enum class TStep : uint8_t { Count, PathLength, Path, Complete, Refused };

  bool Refuse();

  TStep FStep = TStep::Count;
  uint16_t FCount = 0;
  uint16_t FPathBytes = 0;
  std::vector<RawUtf8> FPaths;
};

// The command 6 request at the start of ABytes, command byte included, read as the server
// reads it; nullopt when refused or short. AUsed (if given) receives the bytes it took.
std::optional<std::vector<RawUtf8>> ParseBatchRequest(std::span<const uint8_t> ABytes,
                                                      size_t* AUsed = nullptr);

// The 8 bytes in front of each file of a command 6 reply.
std::string EncodeBatchItemHeader(int64_t ASize);
// The size they announce, kBatchItemMissing for a missing file; nullopt below -1.
std::optional<int64_t> ParseBatchItemHeader(std::span<const uint8_t, kBatchItemHeaderBytes> ABytes);

using TBatchContents = std::vector<std::optional<std::string>>;  // nullopt: missing
// A whole command 6 reply for ACount files, read as the client reads it; nullopt when a header
// is refused or the bytes end first. For tests and fuzzing: the client streams into files.
std::optional<TBatchContents> DecodeBatchReply(std::span<const uint8_t> ABytes, size_t ACount,
                                               size_t* AUsed = nullptr);

}  // namespace dovrin
