// The transfer server's answers to the list-since (5) and several-files (6) requests.
#include "net/TransferServerBatch.hpp"

#include <algorithm>

#include "core/RelPath.hpp"
#include "net/Batch.hpp"
#include "net/TransferImpl.hpp"

namespace dovrin {

namespace {
// sendfile(2) call size: fewer system calls than 64 KiB slices; invisible on the wire.
constexpr size_t kSendFileSliceBytes = 16 * TransferChunkSize;

bool SendText(TConnection& AConnection, const std::string& ABytes) {
  return SendAll(AConnection, ABytes.data(), ABytes.size());
}

// The paths of a command 6 request, read piece by piece; empty when refused or broken off.
std::vector<RawUtf8> ReceiveBatchPaths(TConnection& AConnection) {
  TBatchRequestReader reader;
  uint8_t piece[MaxRequestPathBytes];
  while (const size_t wanted = reader.Wanted())
    if (!RecvExact(AConnection, piece, wanted) || !reader.Feed({piece, wanted})) return {};
  return reader.TakePaths();
}

// One file of a command 6 reply: its size and bytes, or -1 when it is not a readable file.
bool SendBatchItem(TConnection& AConnection, const std::string& ALocalPath) {
  const platform::TReadableFile file = platform::OpenFileForReading(ALocalPath);
  if (file.Result != platform::TOpenResult::Opened)
    return SendText(AConnection, EncodeBatchItemHeader(kBatchItemMissing));
  return SendText(AConnection, EncodeBatchItemHeader(file.Size)) &&
         SendFileContent(AConnection, file);
}
}  // namespace

bool SendFileContent(TConnection& AConnection, const platform::TReadableFile& AFile) {
  platform::TTcpSocket& socket = AConnection.Impl().FSocket;
  int64_t offset = 0;
  while (offset < AFile.Size) {
    const size_t slice = static_cast<size_t>(
        std::min<int64_t>(AFile.Size - offset, static_cast<int64_t>(kSendFileSliceBytes)));
    // 0: the file shrank since it was opened; the peer sees fewer bytes than announced.
    if (socket.SendFile(AFile.Fd.Get(), offset, slice) <= 0) return false;
  }
  return true;
}

bool ServeListSince(TConnection& AConnection, const TPublishedFileList& AList) {
  uint8_t request[kListSinceRequestBytes] = {tcGetListSince};
  if (!RecvExact(AConnection, request + 1, sizeof request - 1)) return false;
  AConnection.Impl().Detach();
  const std::optional<TListSinceRequest> since = ParseListSinceRequest(request);
  return since && SendText(AConnection, EncodeListReply(*AList.Current(), *since));
}

bool ServeFiles(TConnection& AConnection, const std::string& ARootDir) {
  const std::vector<RawUtf8> paths = ReceiveBatchPaths(AConnection);
  if (paths.empty()) return false;
  AConnection.Impl().Detach();
  for (const RawUtf8& path : paths)
    if (!SendBatchItem(AConnection, LocalPathOf(ARootDir, path))) return false;
  return true;
}

}  // namespace dovrin
