// Receiving a file into its target through a temporary file and one atomic rename.
#include "net/Download.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "net/Protocol.hpp"
#include "net/TransferImpl.hpp"
#include "platform/FileIo.hpp"

namespace dovrin {

namespace {

class TTargetRegistry {
 public:
  void Claim(const std::string& ATarget) {
    std::unique_lock lock(FLock);
    FReleased.wait(lock, [&] { return !FTargets.contains(ATarget); });
    FTargets.insert(ATarget);
  }
  void Release(const std::string& ATarget) {
    {
      std::lock_guard lock(FLock);
      FTargets.erase(ATarget);
    }
    FReleased.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FReleased;
  std::set<std::string> FTargets;
};

TTargetRegistry& WrittenTargets() {
  static TTargetRegistry registry;
  return registry;
}

// Receives ASize content bytes into AFd in slices of TransferChunkSize, reporting after each;
// false when the connection ends first.
bool ReceiveContent(TConnection& AConnection, platform::TFileReceiver& AReceiver, int AFd,
                    const std::string& ATempPath, int64_t ASize,
                    const TTransferProgress& AOnProgress) {
  int64_t remaining = ASize;
  while (remaining > 0) {
    const size_t slice =
        static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(TransferChunkSize)));
    if (!AReceiver.ReceiveExact(AConnection.Impl().FSocket, AFd, slice, ATempPath)) return false;
    remaining -= static_cast<int64_t>(slice);
    if (AOnProgress) AOnProgress(ASize - remaining, ASize);
  }
  return true;
}

}  // namespace

// The UTF-8 path itself is the key: every caller builds it with LocalPathOf, so one target has
// one spelling, and a detour through a file-system path would change the bytes of names beyond
// ASCII on systems whose narrow path text is not UTF-8.
TTargetClaim::TTargetClaim(const std::string& ALocalPath) : FKey(ALocalPath) {
  WrittenTargets().Claim(FKey);
}

TTargetClaim::~TTargetClaim() { WrittenTargets().Release(FKey); }

std::string DownloadTempPath(const std::string& ALocalPath) {
  return ALocalPath + std::string(kDownloadTempSuffix);
}

void TFolderMaker::MakeParentOf(const std::string& ALocalPath) {
  const size_t separator = ALocalPath.rfind('/');
  if (separator == std::string::npos || separator == 0) return;
  std::string folder = ALocalPath.substr(0, separator);
  if (FMade.contains(folder)) return;
  platform::CreateDirectories(folder);
  FMade.insert(std::move(folder));
}

namespace {

// Writes a download into the temporary file of ALocalPath through AFill, stamps it, then renames
// it over the target in one step; see ReceiveIntoTarget.
template <typename TFill>
bool PlaceDownload(const std::string& ALocalPath, TFolderMaker& AFolders, const TFill& AFill,
                   std::optional<int64_t> AStampUnixMs) {
  AFolders.MakeParentOf(ALocalPath);
  const std::string tempPath = DownloadTempPath(ALocalPath);
  // A partial download goes whenever it does not become the target (broken off, cancelled, a
  // write error such as a full disk), so neither half a file nor the space it took stays.
  bool placed = false;
  struct TRemoveUnlessPlaced {
    const std::string& Path;
    const bool& Placed;
    ~TRemoveUnlessPlaced() {
      if (!Placed) platform::DeleteFile(Path);
    }
  } removeUnlessPlaced{tempPath, placed};
  {
    platform::TUniqueFd temp = platform::CreateFileForWriting(tempPath);
    if (!AFill(temp.Get(), tempPath)) return false;
    // Stamped before the rename, so the target never shows the time of the download itself.
    platform::CloseStamped(temp, tempPath, AStampUnixMs);
  }
  // One rename replaces the old target, so the target is never missing meanwhile.
  placed = platform::ReplaceFile(tempPath, ALocalPath);
  return placed;
}

}  // namespace

bool ReceiveIntoTarget(TConnection& AConnection, platform::TFileReceiver& AReceiver,
                       const std::string& ALocalPath, int64_t ASize,
                       const TTransferProgress& AOnProgress,
                       std::optional<int64_t> AStampUnixMs) {
  TFolderMaker folders;
  return PlaceDownload(
      ALocalPath, folders,
      [&](int AFd, const std::string& ATempPath) {
        return ReceiveContent(AConnection, AReceiver, AFd, ATempPath, ASize, AOnProgress);
      },
      AStampUnixMs);
}

bool ReceiveIntoTarget(TReadAhead& AAhead, platform::TFileReceiver& AReceiver,
                       TFolderMaker& AFolders, const std::string& ALocalPath, int64_t ASize,
                       std::optional<int64_t> AStampUnixMs) {
  return PlaceDownload(
      ALocalPath, AFolders,
      [&](int AFd, const std::string& ATempPath) {
        int64_t remaining = ASize;
        // What has come with earlier parts of the stream first; a large rest straight from the
        // socket, so that big files keep the receiver's single copy.
        while (remaining > 0 && (AAhead.Buffered() > 0 || remaining <= kReadAheadFileBytes)) {
          const std::span<const uint8_t> bytes = AAhead.Next(static_cast<size_t>(remaining));
          if (bytes.empty()) return false;
          platform::WriteAll(AFd, bytes.data(), bytes.size(), ATempPath);
          remaining -= static_cast<int64_t>(bytes.size());
        }
        return remaining == 0 || ReceiveContent(AAhead.Connection(), AReceiver, AFd, ATempPath,
                                                remaining, nullptr);
      },
      AStampUnixMs);
}

}  // namespace dovrin
