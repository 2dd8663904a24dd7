// The transfer server's answers to the list-since (5) and several-files (6) requests.
#include "net/TransferServerBatch.hpp"

#include <algorithm>

#include "core/RelPath.hpp"
#include "net/Batch.hpp"
#include "net/BufferedStream.hpp"
#include "net/TransferImpl.hpp"
#include "platform/FileIo.hpp"

namespace dovrin {

namespace {
// sendfile(2) call size: fewer system calls than 64 KiB slices; invisible on the wire.
constexpr size_t kSendFileSliceBytes = 16 * TransferChunkSize;
// A request's paths are read, and a reply's small files are sent, in pieces of this size.
constexpr size_t kStreamBufferBytes = 256 * 1024;
// Files up to this size go out through the send buffer with their headers, many per send;
// larger ones after it, by sendfile(2).
constexpr int64_t kBufferedFileBytes = 64 * 1024;

bool SendText(TConnection& AConnection, const std::string& ABytes) {
  return SendAll(AConnection, ABytes.data(), ABytes.size());
}

// The paths of a command 6 request, read piece by piece; empty when refused or broken off.
std::vector<RawUtf8> ReceiveBatchPaths(TConnection& AConnection) {
  TBatchRequestReader reader;
  TReadAhead ahead(AConnection, kStreamBufferBytes);
  uint8_t piece[MaxRequestPathBytes];
  while (const size_t wanted = reader.Wanted())
    if (!ahead.Read(piece, wanted) || !reader.Feed({piece, wanted})) return {};
  return reader.TakePaths();
}

bool AppendText(TSendBuffer& AOut, const std::string& ABytes) {
  return AOut.Append({reinterpret_cast<const uint8_t*>(ABytes.data()), ABytes.size()});
}

// The whole content of a small file, read into the send buffer behind its header. False when
// the file ends before the size announced (it shrank since it was opened) or cannot be read:
// the peer would otherwise take the next header for content.
bool AppendContent(TSendBuffer& AOut, const platform::TReadableFile& AFile) {
  const auto size = static_cast<size_t>(AFile.Size);
  if (AOut.Room() < size && !AOut.Flush()) return false;
  const std::span<uint8_t> space = AOut.Space().first(size);
  for (size_t done = 0; done < size;) {
    const int64_t read = platform::ReadAt(AFile.Fd.Get(), space.data() + done, size - done,
                                          static_cast<int64_t>(done));
    if (read <= 0) return false;
    done += static_cast<size_t>(read);
  }
  AOut.Commit(size);
  return true;
}

// One file of a command 6 reply: its size and bytes, or -1 when it is not a readable file.
bool SendBatchItem(TSendBuffer& AOut, const std::string& ALocalPath) {
  const platform::TReadableFile file = platform::OpenFileForReading(ALocalPath);
  if (file.Result != platform::TOpenResult::Opened)
    return AppendText(AOut, EncodeBatchItemHeader(kBatchItemMissing));
  if (!AppendText(AOut, EncodeBatchItemHeader(file.Size))) return false;
  if (file.Size <= kBufferedFileBytes) return AppendContent(AOut, file);
  return AOut.Flush() && SendFileContent(AOut.Connection(), file);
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
  TSendBuffer out(AConnection, kStreamBufferBytes);
  for (const RawUtf8& path : paths)
    if (!SendBatchItem(out, LocalPathOf(ARootDir, path))) return false;
  return out.Flush();
}

}  // namespace dovrin
