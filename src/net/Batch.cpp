// List-since and several-files codecs. Little-endian fields, no alignment.
#include "net/Batch.hpp"

#include <algorithm>
#include <cstring>

#include "core/LeftOut.hpp"
#include "core/RelPath.hpp"

namespace dovrin {

namespace {

template <typename T>
void Append(std::string& AOut, T AValue) {
  auto bits = static_cast<std::make_unsigned_t<T>>(AValue);
  for (size_t i = 0; i < sizeof(T); ++i) AOut += static_cast<char>((bits >> (8 * i)) & 0xFF);
}

template <typename T>
T Load(const uint8_t* AIn) {
  std::make_unsigned_t<T> bits = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    bits = static_cast<std::make_unsigned_t<T>>(
        bits | (static_cast<std::make_unsigned_t<T>>(AIn[i]) << (8 * i)));
  return static_cast<T>(bits);
}

constexpr size_t kCountBytes = 4;       // u32 count of removed paths
constexpr size_t kLengthBytes = 2;      // u16 in front of a path
constexpr uint32_t kMinBlockBytes = 4;  // an empty file list is its u32 count

std::string AssembleListReply(TListReplyKind AKind, uint64_t ARunId, uint64_t AGeneration,
                              const std::string& ABlock, const std::vector<RawUtf8>& ARemoved) {
  size_t total = kListReplyHeaderBytes + ABlock.size() + kCountBytes;
  for (const RawUtf8& path : ARemoved) total += kLengthBytes + path.size();
  std::string bytes;
  bytes.reserve(total);
  Append<uint8_t>(bytes, AKind);
  Append(bytes, ARunId);
  Append(bytes, AGeneration);
  Append(bytes, static_cast<uint32_t>(ABlock.size()));
  bytes += ABlock;
  Append(bytes, static_cast<uint32_t>(ARemoved.size()));
  for (const RawUtf8& path : ARemoved) {
    Append(bytes, static_cast<uint16_t>(path.size()));
    bytes += path;
  }
  return bytes;
}

}  // namespace

std::string EncodeListSinceRequest(const TListSinceRequest& ARequest) {
  std::string bytes;
  bytes.reserve(kListSinceRequestBytes);
  Append<uint8_t>(bytes, tcGetListSince);
  Append(bytes, ARequest.RunId);
  Append(bytes, ARequest.Generation);
  return bytes;
}

std::optional<TListSinceRequest> ParseListSinceRequest(std::span<const uint8_t> ABytes) {
  if (ABytes.size() < kListSinceRequestBytes || ABytes[0] != tcGetListSince) return std::nullopt;
  return TListSinceRequest{Load<uint64_t>(ABytes.data() + 1), Load<uint64_t>(ABytes.data() + 9)};
}

bool CanAnswerWithDelta(const TFileListSnapshot& ASnapshot, const TListSinceRequest& ARequest) {
  return ARequest.Generation != 0 && ARequest.RunId == ASnapshot.RunId &&
         ARequest.Generation >= ASnapshot.OldestDeltaGeneration &&
         ARequest.Generation <= ASnapshot.Generation &&
         ASnapshot.EntryGenerations.size() == ASnapshot.Entries.size() && ASnapshot.Removals;
}

std::string EncodeListReply(const TFileListSnapshot& ASnapshot, const TListSinceRequest& ARequest) {
  if (!CanAnswerWithDelta(ASnapshot, ARequest))
    return AssembleListReply(lrFull, ASnapshot.RunId, ASnapshot.Generation,
                             EncodeFileList(ASnapshot.Entries), {});
  TFileEntries changed;
  for (size_t i = 0; i < ASnapshot.Entries.size(); ++i)
    if (ASnapshot.EntryGenerations[i] > ARequest.Generation)
      changed.push_back(ASnapshot.Entries[i]);
  std::vector<RawUtf8> removed;
  for (const TRemoval& removal : *ASnapshot.Removals)
    if (removal.Generation > ARequest.Generation && !removal.RelPath.empty() &&
        removal.RelPath.size() <= UINT16_MAX)
      removed.push_back(removal.RelPath);
  return AssembleListReply(lrDelta, ASnapshot.RunId, ASnapshot.Generation, EncodeFileList(changed),
                           removed);
}

std::string EncodeListReply(const TListReply& AReply) {
  return AssembleListReply(AReply.Kind, AReply.RunId, AReply.Generation,
                           EncodeFileList(AReply.Entries), AReply.Removed);
}

size_t TListReplyReader::Wanted() const {
  switch (FStep) {
    case TStep::Header:
      return kListReplyHeaderBytes;
    case TStep::Block:
      return FBlockBytes;
    case TStep::RemovedCount:
      return kCountBytes;
    case TStep::PathLength:
      return kLengthBytes;
    case TStep::Path:
      return FPathBytes;
    case TStep::Complete:
    case TStep::Refused:
      break;
  }
  return 0;
}

bool TListReplyReader::Refuse() {
  FStep = TStep::Refused;
  FReply = {};
  return false;
}

bool TListReplyReader::FeedHeader(std::span<const uint8_t> ABytes) {
  if (ABytes[0] > lrDelta) return Refuse();
  FReply.Kind = static_cast<TListReplyKind>(ABytes[0]);
  FReply.RunId = Load<uint64_t>(ABytes.data() + 1);
  FReply.Generation = Load<uint64_t>(ABytes.data() + 9);
  FBlockBytes = Load<uint32_t>(ABytes.data() + 17);
  if (FBlockBytes < kMinBlockBytes || FBlockBytes > MaxFileListBytes) return Refuse();
  FStep = TStep::Block;
  return true;
}

bool TListReplyReader::FeedRemovedCount(std::span<const uint8_t> ABytes) {
  FPathsLeft = Load<uint32_t>(ABytes.data());
  // Each path takes at least 3 bytes (length and one byte): a count that could not fit within
  // the list's own limit is forged.
  if (FPathsLeft > 0 && (FReply.Kind == lrFull || FPathsLeft > MaxFileListBytes / 3))
    return Refuse();
  return NextPathOrDone();
}

bool TListReplyReader::FeedPathLength(std::span<const uint8_t> ABytes) {
  FPathBytes = Load<uint16_t>(ABytes.data());
  if (FPathBytes == 0) return Refuse();
  FStep = TStep::Path;
  return true;
}

bool TListReplyReader::NextPathOrDone() {
  if (FPathsLeft == 0) {
    FStep = TStep::Complete;
  } else {
    --FPathsLeft;
    FStep = TStep::PathLength;
  }
  return true;
}

bool TListReplyReader::Feed(std::span<const uint8_t> ABytes) {
  if (ABytes.empty() || ABytes.size() != Wanted()) return Refuse();
  switch (FStep) {
    case TStep::Header:
      return FeedHeader(ABytes);
    case TStep::Block:
      FReply.Entries = DecodeFileList(
          std::string_view(reinterpret_cast<const char*>(ABytes.data()), ABytes.size()));
      FStep = TStep::RemovedCount;
      return true;
    case TStep::RemovedCount:
      return FeedRemovedCount(ABytes);
    case TStep::PathLength:
      return FeedPathLength(ABytes);
    case TStep::Path:
      FReply.Removed.emplace_back(reinterpret_cast<const char*>(ABytes.data()), ABytes.size());
      return NextPathOrDone();
    case TStep::Complete:
    case TStep::Refused:
      break;
  }
  return Refuse();
}

namespace {
// Runs a piecewise reader over a buffer; false when it refuses or the bytes end first.
template <typename TReader>
bool ReadWhole(TReader& AReader, std::span<const uint8_t> ABytes, size_t& AUsed) {
  while (const size_t wanted = AReader.Wanted()) {
    if (ABytes.size() - AUsed < wanted || !AReader.Feed(ABytes.subspan(AUsed, wanted)))
      return false;
    AUsed += wanted;
  }
  return AReader.Complete();
}
}  // namespace

std::optional<TListReply> DecodeListReply(std::span<const uint8_t> ABytes, size_t* AUsed) {
  TListReplyReader reader;
  size_t used = 0;
  if (!ReadWhole(reader, ABytes, used)) return std::nullopt;
  if (AUsed) *AUsed = used;
  return reader.TakeReply();
}

std::string EncodeBatchRequest(std::span<const RawUtf8> APaths) {
  std::string bytes;
  Append<uint8_t>(bytes, tcGetFiles);
  Append(bytes, static_cast<uint16_t>(APaths.size()));
  for (const RawUtf8& path : APaths) {
    const auto length = static_cast<uint16_t>(path.size());
    Append(bytes, length);
    bytes.append(path, 0, length);
  }
  return bytes;
}

size_t TBatchRequestReader::Wanted() const {
  switch (FStep) {
    case TStep::Count:
    case TStep::PathLength:
      return kLengthBytes;
    case TStep::Path:
      return FPathBytes;
    case TStep::Complete:
    case TStep::Refused:
      break;
  }
  return 0;
}

bool TBatchRequestReader::Refuse() {
  FStep = TStep::Refused;
  FPaths = {};
  return false;
}

bool TBatchRequestReader::Feed(std::span<const uint8_t> ABytes) {
  if (ABytes.empty() || ABytes.size() != Wanted()) return Refuse();
  switch (FStep) {
    case TStep::Count:
      FCount = Load<uint16_t>(ABytes.data());
      if (FCount == 0 || FCount > MaxBatchFiles) return Refuse();
      FPaths.reserve(FCount);
      FStep = TStep::PathLength;
      return true;
    case TStep::PathLength:
      FPathBytes = Load<uint16_t>(ABytes.data());
      if (FPathBytes == 0 || FPathBytes > MaxRequestPathBytes) return Refuse();
      FStep = TStep::Path;
      return true;
    case TStep::Path: {
      RawUtf8& path =
          FPaths.emplace_back(reinterpret_cast<const char*>(ABytes.data()), ABytes.size());
      if (!IsSafeRelPath(path) || IsLeftOut(path, false)) return Refuse();
      FStep = FPaths.size() == FCount ? TStep::Complete : TStep::PathLength;
      return true;
    }
    case TStep::Complete:
    case TStep::Refused:
      break;
  }
  return Refuse();
}

std::optional<std::vector<RawUtf8>> ParseBatchRequest(std::span<const uint8_t> ABytes,
                                                      size_t* AUsed) {
  if (ABytes.empty() || ABytes[0] != tcGetFiles) return std::nullopt;
  TBatchRequestReader reader;
  size_t used = 1;
  if (!ReadWhole(reader, ABytes, used)) return std::nullopt;
  if (AUsed) *AUsed = used;
  return reader.TakePaths();
}

std::string EncodeBatchItemHeader(int64_t ASize) {
  std::string bytes;
  Append(bytes, ASize);
  return bytes;
}

std::optional<int64_t> ParseBatchItemHeader(
    std::span<const uint8_t, kBatchItemHeaderBytes> ABytes) {
  const auto size = Load<int64_t>(ABytes.data());
  if (size < kBatchItemMissing) return std::nullopt;
  return size;
}

std::optional<TBatchContents> DecodeBatchReply(std::span<const uint8_t> ABytes, size_t ACount,
                                               size_t* AUsed) {
  TBatchContents contents;
  size_t used = 0;
  for (size_t i = 0; i < ACount; ++i) {
    if (ABytes.size() - used < kBatchItemHeaderBytes) return std::nullopt;
    const std::optional<int64_t> size =
        ParseBatchItemHeader(ABytes.subspan(used).first<kBatchItemHeaderBytes>());
    used += kBatchItemHeaderBytes;
    if (!size) return std::nullopt;
    if (*size == kBatchItemMissing) {
      contents.emplace_back();
      continue;
    }
    // Compared before anything is allocated: a forged size cannot exceed what is there.
    if (static_cast<uint64_t>(*size) > ABytes.size() - used) return std::nullopt;
    contents.emplace_back(std::string(reinterpret_cast<const char*>(ABytes.data() + used),
                                      static_cast<size_t>(*size)));
    used += static_cast<size_t>(*size);
  }
  if (AUsed) *AUsed = used;
  return contents;
}

}  // namespace dovrin
