// Inside of the transfer client: receiving a file into its target, shared by every download call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "net/BufferedStream.hpp"
#include "net/Transfer.hpp"
#include "platform/FileReceiver.hpp"

namespace dovrin {

// Holds a target for one download of this process. A second download of the same target waits
// for the first instead of truncating its temporary file under it.
class TTargetClaim {
 public:
  explicit TTargetClaim(const std::string& ALocalPath);
  ~TTargetClaim();
  TTargetClaim(const TTargetClaim&) = delete;
  TTargetClaim& operator=(const TTargetClaim&) = delete;

 private:
  std::string FKey;
};

// Creates the folders above downloaded files, remembering those made or found, so that the
// files of one folder cost one check together however they are interleaved with others.
class TFolderMaker {
 public:
  // Raises std::filesystem::filesystem_error when a folder cannot be created.
  void MakeParentOf(const std::string& ALocalPath);

 private:
  std::unordered_set<std::string> FMade;
};

// Files up to this size are read in with the stream's other parts; larger ones, past what has
// come with those, straight from the socket by the receiver.
inline constexpr int64_t kReadAheadFileBytes = 64 * 1024;

// The temporary file a download of ALocalPath writes: ALocalPath + ".dovrintmp".
std::string DownloadTempPath(const std::string& ALocalPath);

// Receives ASize bytes from AConnection into the temporary file of ALocalPath (creating missing
// folders), stamps it with AStampUnixMs when given, then renames it over the target in one
// step. False when the connection ends first or the rename fails; the temporary file is then
// removed, as it is when this raises. Raises std::filesystem::filesystem_error when a folder or the temporary file
// cannot be created or written.
bool ReceiveIntoTarget(TConnection& AConnection, platform::TFileReceiver& AReceiver,
                       const std::string& ALocalPath, int64_t ASize,
                       const TTransferProgress& AOnProgress,
                       std::optional<int64_t> AStampUnixMs);
// The same for one file of a stream read ahead: its first bytes come from what AAhead holds.
// AFolders carries what folders were made from one file of the stream to the next.
bool ReceiveIntoTarget(TReadAhead& AAhead, platform::TFileReceiver& AReceiver,
                       TFolderMaker& AFolders, const std::string& ALocalPath, int64_t ASize,
                       std::optional<int64_t> AStampUnixMs);

}  // namespace dovrin
