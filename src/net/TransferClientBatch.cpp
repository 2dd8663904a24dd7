// Client calls of the list-since and several-files requests, and telling a peer that lacks them.
#include <chrono>
#include <cmath>

#include "core/LeftOut.hpp"
#include "core/RelPath.hpp"
#include "net/Download.hpp"
#include "net/TransferBatch.hpp"
#include "net/TransferImpl.hpp"
#include "platform/FileIo.hpp"

namespace dovrin {

namespace {

constexpr size_t kReadAheadBytes = 256 * 1024;

enum class TFirstByte { Received, Ended, Failed };

// A copy that does not know a request closes at once; as the rest of the request lies unread
// on its side, the close often arrives as a reset rather than an end of stream. Either counts
// as Ended, but only well before the receive time-out: a peer that is merely busy or slow ends
// the wait with the time-out instead, and a cancelled call is not the peer's doing.
TFirstByte ReceiveFirstByte(TConnection& AConnection, uint8_t& AByte, TCancelToken* ACancel) {
  const auto start = std::chrono::steady_clock::now();
  const int64_t received = AConnection.Impl().FSocket.Receive(&AByte, 1);
  if (received == 1) return TFirstByte::Received;
  if (ACancel != nullptr && ACancel->Cancelled()) return TFirstByte::Failed;
  const bool early =
      std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kClientTimeoutMs / 2);
  return received == 0 || early ? TFirstByte::Ended : TFirstByte::Failed;
}

TListReply FailedReply() {
  TListReply reply;
  reply.Failed = true;
  return reply;
}

// The rest of a list reply whose first byte has arrived, in the pieces the reader asks for.
TListReply ReceiveListReply(TConnection& AConnection, uint8_t AFirstByte) {
  TListReplyReader reader;
  std::string piece(kListReplyHeaderBytes, '\0');
  piece[0] = static_cast<char>(AFirstByte);
  if (!RecvExact(AConnection, piece.data() + 1, piece.size() - 1)) return FailedReply();
  const auto* bytes = reinterpret_cast<const uint8_t*>(piece.data());
  if (!reader.Feed({bytes, piece.size()})) return FailedReply();
  while (const size_t wanted = reader.Wanted()) {
    piece.resize(wanted);  // the reader has checked the length against its limit
    bytes = reinterpret_cast<const uint8_t*>(piece.data());
    if (!RecvExact(AConnection, piece.data(), wanted) || !reader.Feed({bytes, wanted}))
      return FailedReply();
  }
  return reader.TakeReply();
}

// The peer's time to the millisecond, as the sync engine stamps single downloads.
std::optional<int64_t> StampOf(TDateTime AModifiedUtc) {
  if (AModifiedUtc == 0.0) return std::nullopt;
  return static_cast<int64_t>(
      std::nearbyint((AModifiedUtc - kUnixEpochDays) * kMillisecondsPerDay));
}

bool ReceiveItem(TReadAhead& AAhead, platform::TFileReceiver& AReceiver, TFolderMaker& AFolders,
                 const TBatchItem& AItem, int64_t ASize) {
  const TTargetClaim claim(AItem.LocalPath);
  // A temporary file that does not become the target is removed by ReceiveIntoTarget.
  return ReceiveIntoTarget(AAhead, AReceiver, AFolders, AItem.LocalPath, ASize,
                           StampOf(AItem.ModifiedUtc));
}

bool CanBeAskedFor(const RawUtf8& ARelPath) {
  return ARelPath.size() <= MaxRequestPathBytes && IsSafeRelPath(ARelPath) &&
         !IsLeftOut(ARelPath, false);
}

// The size header of the next file.
std::optional<int64_t> ReceiveItemSize(TReadAhead& AAhead) {
  uint8_t header[kBatchItemHeaderBytes];
  if (!AAhead.Read(header, sizeof header)) return std::nullopt;
  return ParseBatchItemHeader(header);
}

// One command 6 request for the items at AIndexes; false when the peer does not know it.
bool DownloadBatch(const RawUtf8& AHost, uint16_t APort, std::span<const TBatchItem> AItems,
                   std::span<const size_t> AIndexes, TBatchOutcome& AOutcome,
                   TCancelToken* ACancel) {
  std::unique_ptr<TConnection> connection = ConnectToPeer(AHost, APort, ACancel);
  if (!connection) return true;
  std::vector<RawUtf8> paths;
  paths.reserve(AIndexes.size());
  for (const size_t index : AIndexes) paths.push_back(AItems[index].RelPath);
  const std::string request = EncodeBatchRequest(paths);
  // A send that fails may be a peer that closed on an unknown command: the first byte tells.
  SendAll(*connection, request.data(), request.size());
  uint8_t first = 0;
  switch (ReceiveFirstByte(*connection, first, ACancel)) {
    case TFirstByte::Ended:
      return false;
    case TFirstByte::Failed:
      return true;
    case TFirstByte::Received:
      break;
  }
  // Many small files arrive with one receive; the first byte is the first file's.
  TReadAhead ahead(*connection, kReadAheadBytes, {&first, 1});
  platform::TFileReceiver receiver;
  TFolderMaker folders;
  for (size_t k = 0; k < AIndexes.size(); ++k) {
    const std::optional<int64_t> size = ReceiveItemSize(ahead);
    if (!size) return true;  // broken or malformed: this and the rest stay Failed
    TBatchItemResult& result = AOutcome.Items[AIndexes[k]];
    if (*size == kBatchItemMissing) {
      result = TBatchItemResult::Missing;
      continue;
    }
    if (!ReceiveItem(ahead, receiver, folders, AItems[AIndexes[k]], *size)) return true;
    result = TBatchItemResult::Received;
  }
  LetServerCloseFirst(*connection);
  return true;
}

}  // namespace

std::optional<TListReply> FetchFileListSince(const RawUtf8& AHost, uint16_t APort, uint64_t ARunId,
                                             uint64_t AGeneration, TCancelToken* ACancel) {
  std::unique_ptr<TConnection> connection = ConnectToPeer(AHost, APort, ACancel);
  if (!connection) return FailedReply();
  const std::string request = EncodeListSinceRequest({ARunId, AGeneration});
  // A send that fails may be a peer that closed on an unknown command: the first byte tells.
  SendAll(*connection, request.data(), request.size());
  uint8_t first = 0;
  switch (ReceiveFirstByte(*connection, first, ACancel)) {
    case TFirstByte::Ended:
      return std::nullopt;
    case TFirstByte::Failed:
      return FailedReply();
    case TFirstByte::Received:
      break;
  }
  TListReply reply = ReceiveListReply(*connection, first);
  if (!reply.Failed) LetServerCloseFirst(*connection);
  return reply;
}

TBatchOutcome DownloadFiles(const RawUtf8& AHost, uint16_t APort,
                            std::span<const TBatchItem> AItems, TCancelToken* ACancel) {
  TBatchOutcome outcome;
  outcome.Items.assign(AItems.size(), TBatchItemResult::Failed);
  std::vector<size_t> asked;
  for (size_t i = 0; i < AItems.size(); ++i)
    if (CanBeAskedFor(AItems[i].RelPath)) asked.push_back(i);
  for (size_t begin = 0; begin < asked.size(); begin += MaxBatchFiles) {
    const size_t count = std::min<size_t>(MaxBatchFiles, asked.size() - begin);
    if (!DownloadBatch(AHost, APort, AItems, std::span(asked).subspan(begin, count), outcome,
                       ACancel)) {
      outcome.Unsupported = true;
      break;
    }
  }
  return outcome;
}

}  // namespace dovrin
