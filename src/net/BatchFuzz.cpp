// Properties of the list-since and several-files codecs, checked on whatever bytes a fuzzer makes.
#include "net/BatchFuzz.hpp"

#include <cstdlib>
#include <span>
#include <string>

#include "core/LeftOut.hpp"
#include "core/RelPath.hpp"
#include "net/Batch.hpp"

namespace dovrin {

namespace {
// Aborts rather than raises, so that a fuzzer reports the input.
void Check(bool ACondition) {
  if (!ACondition) std::abort();
}

std::string_view TextOf(std::span<const uint8_t> ABytes) {
  return {reinterpret_cast<const char*>(ABytes.data()), ABytes.size()};
}

std::span<const uint8_t> BytesOf(const std::string& AText) {
  return {reinterpret_cast<const uint8_t*>(AText.data()), AText.size()};
}
}  // namespace

int FuzzListSinceRequest(const uint8_t* AData, size_t ASize) {
  const std::span<const uint8_t> bytes(AData, ASize);
  const std::optional<TListSinceRequest> request = ParseListSinceRequest(bytes);
  Check(request.has_value() == (ASize >= kListSinceRequestBytes && AData[0] == tcGetListSince));
  if (request)
    Check(EncodeListSinceRequest(*request) == TextOf(bytes.first(kListSinceRequestBytes)));
  return 0;
}

int FuzzBatchRequest(const uint8_t* AData, size_t ASize) {
  const std::span<const uint8_t> bytes(AData, ASize);
  size_t used = 0;
  const std::optional<std::vector<RawUtf8>> paths = ParseBatchRequest(bytes, &used);
  // The server's way: the command byte, then pieces that never exceed its 4096-byte buffer.
  bool piecewise = ASize > 0 && AData[0] == tcGetFiles;
  TBatchRequestReader reader;
  size_t offset = 1;
  while (piecewise && reader.Wanted() > 0) {
    const size_t wanted = reader.Wanted();
    Check(wanted <= MaxRequestPathBytes);
    piecewise = ASize - offset >= wanted && reader.Feed(bytes.subspan(offset, wanted));
    offset += wanted;
  }
  Check(paths.has_value() == (piecewise && reader.Complete()));
  if (!paths) return 0;
  Check(*paths == reader.TakePaths() && offset == used);
  Check(!paths->empty() && paths->size() <= MaxBatchFiles);
  for (const RawUtf8& path : *paths)
    Check(path.size() <= MaxRequestPathBytes && IsSafeRelPath(path) && !IsLeftOut(path, false));
  Check(EncodeBatchRequest(*paths) == TextOf(bytes.first(used)));
  return 0;
}

int FuzzListReply(const uint8_t* AData, size_t ASize) {
  const std::optional<TListReply> reply = DecodeListReply({AData, ASize});
  if (!reply) return 0;
  Check(!reply->Failed && (reply->Kind == lrDelta || reply->Removed.empty()));
  for (const RawUtf8& path : reply->Removed) Check(!path.empty());
  // The file-list block is read leniently (short input ends the list), so the input need not
  // be the re-encoding; the re-encoding must read back to itself.
  const std::string encoded = EncodeListReply(*reply);
  const std::optional<TListReply> again = DecodeListReply(BytesOf(encoded));
  Check(again.has_value() && EncodeListReply(*again) == encoded);
  Check(again->Kind == reply->Kind && again->RunId == reply->RunId &&
        again->Generation == reply->Generation && again->Removed == reply->Removed);
  return 0;
}

int FuzzBatchReply(const uint8_t* AData, size_t ASize) {
  if (ASize == 0) return 0;
  const size_t count = AData[0];
  const std::span<const uint8_t> bytes(AData + 1, ASize - 1);
  size_t used = 0;
  const std::optional<TBatchContents> contents = DecodeBatchReply(bytes, count, &used);
  if (!contents) return 0;
  Check(contents->size() == count && used <= bytes.size());
  std::string encoded;
  for (const std::optional<std::string>& content : *contents) {
    encoded +=
        EncodeBatchItemHeader(content ? static_cast<int64_t>(content->size()) : kBatchItemMissing);
    if (content) encoded += *content;
  }
  Check(encoded == TextOf(bytes.first(used)));
  return 0;
}

}  // namespace dovrin
