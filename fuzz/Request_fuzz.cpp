// Fuzz target: the transfer server's request reader. It never asks for more than the server's
// fixed buffer holds, and a request it accepts is exactly what the client encoder writes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "FuzzCheck.hpp"
#include "core/RelPath.hpp"
#include "net/Request.hpp"

namespace {

using namespace dovrin;
using fuzz::Check;

// The reader fed the way the server feeds it: piece by piece, as it asks.
std::optional<TRequest> ReadPieceByPiece(std::span<const uint8_t> ABytes) {
  TRequestReader reader;
  size_t used = 0;
  while (const size_t wanted = reader.Wanted()) {
    Check(wanted <= MaxRequestPathBytes, "a piece fits the server's receive buffer");
    if (ABytes.size() - used < wanted || !reader.Feed(ABytes.subspan(used, wanted)))
      return std::nullopt;
    used += wanted;
  }
  Check(reader.Complete(), "a reader that wants nothing more is complete");
  return reader.TakeRequest();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::span<const uint8_t> bytes(AData, ASize);
  size_t used = 0;
  const std::optional<TRequest> request = ParseRequest(bytes, &used);
  Check(request == ReadPieceByPiece(bytes), "whole and piecewise reading agree");
  if (!request) return 0;
  Check(used >= 1 && used <= ASize, "the request lies within the input");
  const bool hasPath = request->Command == tcGetFile || request->Command == tcDeleteNotify;
  Check(hasPath ? IsSafeRelPath(request->Path) && request->Path.size() <= MaxRequestPathBytes
                : request->Path.empty(),
        "only a safe path of at most 4096 bytes, and only for commands 2 and 3");
  const std::string encoded = EncodeRequest(*request);
  Check(encoded == std::string_view(reinterpret_cast<const char*>(AData), used),
        "the client encodes the request as it was read");
  const std::span<const uint8_t> again(reinterpret_cast<const uint8_t*>(encoded.data()),
                                       encoded.size());
  Check(ParseRequest(again) == request, "an encoded request reads back the same");
  return 0;
}
