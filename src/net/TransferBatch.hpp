// Client calls of the list-since (5) and several-files (6) requests, with what a caller needs to
// fall back to the plain requests for a peer that does not know them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/Types.hpp"
#include "net/Batch.hpp"
#include "net/Transfer.hpp"

namespace dovrin {

// What a caller puts in one command 6 request: small files only (big ones keep their own
// connection and progress line), and few enough that one reply stays short.
inline constexpr int64_t kBatchTargetBytes = 4 * 1024 * 1024;  // content bytes per request
inline constexpr size_t kBatchTargetFiles = 256;               // files per request

// The list of the peer since AGeneration of run ARunId (0 for the whole list). Nullopt when the
// peer closed or reset the connection without a single reply byte: it does not know the
// request, so ask it with FetchFileList from now on. Failed set for an unreachable peer, a
// time-out or a broken or malformed reply.
std::optional<TListReply> FetchFileListSince(const RawUtf8& AHost, uint16_t APort, uint64_t ARunId,
                                             uint64_t AGeneration, TCancelToken* ACancel = nullptr);

struct TBatchItem {
  RawUtf8 RelPath;        // as the peer lists it
  std::string LocalPath;  // the target, built with LocalPathOf
  // Stamped on the file before it replaces the target; 0.0 leaves the time of writing.
  TDateTime ModifiedUtc = 0.0;
};

enum class TBatchItemResult : uint8_t {
  Received,  // the target now holds the peer's file, stamped
  Missing,   // the peer has no readable file of that name; nothing was touched
  Failed,    // not received (unreachable, broken off, refused path); the target is untouched
};

struct TBatchOutcome {
  // The peer closed without a single reply byte: it does not know command 6, so pull these
  // files one by one with DownloadFile from now on. Items not received are then Failed.
  bool Unsupported = false;
  std::vector<TBatchItemResult> Items;  // one per item asked for, in order
};

// Pulls AItems over one connection per MaxBatchFiles items, each through its target's temporary
// file (target + ".dovrintmp"), which is stamped and then renamed over the target in one step;
// a temporary file that does not become the target is removed. Items whose path IsSafeRelPath
// refuses, that is left out or longer than 4096 bytes are Failed and not asked for. Raises
// std::filesystem::filesystem_error, as DownloadFile does, when a folder or a temporary file
// cannot be created or written.
TBatchOutcome DownloadFiles(const RawUtf8& AHost, uint16_t APort,
                            std::span<const TBatchItem> AItems, TCancelToken* ACancel = nullptr);

}  // namespace dovrin
