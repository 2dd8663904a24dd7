// Transfer request reader and encoder. The path length is a little-endian u16.
#include "net/Request.hpp"

#include "core/RelPath.hpp"

namespace dovrin {

namespace {
bool HasPathBlock(uint8_t ACommand) { return ACommand == tcGetFile || ACommand == tcDeleteNotify; }
}  // namespace

size_t TRequestReader::Wanted() const {
  switch (FStep) {
    case TStep::Command:
      return 1;
    case TStep::PathLength:
      return kRequestPathLengthBytes;
    case TStep::Path:
      return FPathBytes;
    case TStep::Complete:
    case TStep::Refused:
      break;
  }
  return 0;
}

bool TRequestReader::Refuse() {
  FStep = TStep::Refused;
  FRequest = {};
  return false;
}

bool HasOwnReader(TTransferCommand ACommand) {
  return ACommand == tcGetListSince || ACommand == tcGetFiles;
}

bool TRequestReader::Feed(std::span<const uint8_t> ABytes) {
  if (ABytes.size() != Wanted() || ABytes.empty()) return Refuse();
  switch (FStep) {
    case TStep::Command: {
      const uint8_t command = ABytes[0];
      if (command < tcGetList || command > tcGetFiles) return Refuse();
      FRequest.Command = static_cast<TTransferCommand>(command);
      FStep = HasPathBlock(command) ? TStep::PathLength : TStep::Complete;
      return true;
    }
    case TStep::PathLength:
      FPathBytes = static_cast<uint16_t>(ABytes[0] | (ABytes[1] << 8));
      if (FPathBytes == 0 || FPathBytes > MaxRequestPathBytes) return Refuse();
      FStep = TStep::Path;
      return true;
    case TStep::Path:
      FRequest.Path.assign(reinterpret_cast<const char*>(ABytes.data()), ABytes.size());
      if (!IsSafeRelPath(FRequest.Path)) return Refuse();
      FStep = TStep::Complete;
      return true;
    case TStep::Complete:
    case TStep::Refused:
      break;
  }
  return Refuse();
}

std::optional<TRequest> ParseRequest(std::span<const uint8_t> ABytes, size_t* AUsed) {
  TRequestReader reader;
  size_t used = 0;
  while (const size_t wanted = reader.Wanted()) {
    if (ABytes.size() - used < wanted || !reader.Feed(ABytes.subspan(used, wanted)))
      return std::nullopt;
    used += wanted;
  }
  if (AUsed) *AUsed = used;
  return reader.TakeRequest();
}

std::string EncodeRequest(const TRequest& ARequest) {
  std::string bytes(1, static_cast<char>(ARequest.Command));
  if (!HasPathBlock(ARequest.Command)) return bytes;
  const auto length = static_cast<uint16_t>(ARequest.Path.size());
  bytes += static_cast<char>(length & 0xFF);
  bytes += static_cast<char>(length >> 8);
  bytes.append(ARequest.Path, 0, length);
  return bytes;
}

}  // namespace dovrin
