// Client calls of the transfer protocol: one connection and one request each.
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "core/RelPath.hpp"
#include "net/Protocol.hpp"
#include "net/Request.hpp"
#include "net/TransferImpl.hpp"
#include "platform/FileIo.hpp"
#include "platform/FileReceiver.hpp"

namespace dovrin {

namespace {

// Targets that a download of this process is writing. A second download of the same target
// waits for the first instead of truncating its temporary file under it.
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

class TTargetClaim {
 public:
  // The UTF-8 path itself is the key: every caller builds it with LocalPathOf, so one target has
  // one spelling, and a detour through a file-system path would change the bytes of names
  // beyond ASCII on systems whose narrow path text is not UTF-8.
  explicit TTargetClaim(const std::string& ALocalPath) : FKey(ALocalPath) {
    WrittenTargets().Claim(FKey);
  }
  ~TTargetClaim() { WrittenTargets().Release(FKey); }
  TTargetClaim(const TTargetClaim&) = delete;
  TTargetClaim& operator=(const TTargetClaim&) = delete;

 private:
  std::string FKey;
};

void CreateParentFolder(const std::string& ALocalPath) {
  const size_t separator = ALocalPath.rfind('/');
  if (separator != std::string::npos && separator > 0)
    platform::CreateDirectories(ALocalPath.substr(0, separator));
}

// Receives ASize content bytes into AFd in slices of TransferChunkSize, reporting after each;
// false when the connection ends first.
bool ReceiveContent(TConnection& AConnection, int AFd, const std::string& ATempPath, int64_t ASize,
                    const TTransferProgress& AOnProgress) {
  platform::TFileReceiver receiver;
  int64_t remaining = ASize;
  while (remaining > 0) {
    const size_t slice =
        static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(TransferChunkSize)));
    if (!receiver.ReceiveExact(AConnection.Impl().FSocket, AFd, slice, ATempPath)) return false;
    remaining -= static_cast<int64_t>(slice);
    if (AOnProgress) AOnProgress(ASize - remaining, ASize);
  }
  return true;
}

}  // namespace

bool FetchFileList(const RawUtf8& AHost, uint16_t APort, TFileEntries& AList,
                   TCancelToken* ACancel) {
  AList.clear();
  std::unique_ptr<TConnection> connection = ConnectToPeer(AHost, APort, ACancel);
  if (!connection) return false;
  const uint8_t command = tcGetList;
  uint32_t length = 0;
  if (!SendAll(*connection, &command, 1) || !RecvLittleEndian(*connection, length)) return false;
  if (length == 0 || length > MaxFileListBytes) return false;
  std::string encoded(length, '\0');
  if (!RecvExact(*connection, encoded.data(), length)) return false;
  AList = DecodeFileList(encoded);
  return true;
}

bool DownloadFile(const RawUtf8& AHost, uint16_t APort, const RawUtf8& ARelPath,
                  const std::string& ALocalPath, const TTransferProgress& AOnProgress,
                  TCancelToken* ACancel) {
  if (!IsSafeRelPath(ARelPath)) return false;
  const TTargetClaim claim(ALocalPath);
  std::unique_ptr<TConnection> connection = ConnectToPeer(AHost, APort, ACancel);
  if (!connection) return false;
  const std::string request = EncodeRequest({tcGetFile, ARelPath});
  int64_t size = 0;
  if (!SendAll(*connection, request.data(), request.size()) ||
      !RecvLittleEndian(*connection, size) || size < 0)
    return false;  // nothing on disk has been touched yet
  CreateParentFolder(ALocalPath);
  const std::string tempPath = ALocalPath + std::string(kDownloadTempSuffix);
  {
    platform::TUniqueFd temp = platform::CreateFileForWriting(tempPath);
    // A broken transfer leaves the temporary file with what arrived; the target is untouched.
    if (!ReceiveContent(*connection, temp.Get(), tempPath, size, AOnProgress)) return false;
  }
  // One rename replaces the old target, so the target is never missing meanwhile.
  return platform::ReplaceFile(tempPath, ALocalPath);
}

bool SendDeleteNotify(const RawUtf8& AHost, uint16_t APort, const RawUtf8& ARelPath,
                      TCancelToken* ACancel) {
  std::unique_ptr<TConnection> connection = ConnectToPeer(AHost, APort, ACancel);
  if (!connection) return false;
  const std::string request = EncodeRequest({tcDeleteNotify, ARelPath});
  return SendAll(*connection, request.data(), request.size());
}

bool SendChangesNotify(const RawUtf8& AHost, uint16_t APort, TCancelToken* ACancel) {
  std::unique_ptr<TConnection> connection = ConnectToPeer(AHost, APort, ACancel);
  if (!connection) return false;
  const uint8_t command = tcChangesNotify;
  return SendAll(*connection, &command, 1);
}

}  // namespace dovrin
