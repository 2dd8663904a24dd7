// Transfer requests: the server's reader (bytes in, a request record out) and the client's encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/Types.hpp"
#include "net/Protocol.hpp"

namespace dovrin {

inline constexpr size_t kRequestPathLengthBytes = 2;  // the u16 in front of a request path

struct TRequest {
  TTransferCommand Command = tcGetList;
  RawUtf8 Path;  // commands 2 and 3; empty for the others

  bool operator==(const TRequest&) const = default;
};

// Commands whose request goes on past the command byte in a form of its own (net/Batch.hpp):
// this reader takes their command byte only.
bool HasOwnReader(TTransferCommand ACommand);

// Reads one request in the pieces it asks for, so a socket reader never takes a byte beyond the
// request, and a path length outside 1..4096 is refused before anything is allocated for it.
class TRequestReader {
 public:
  // The byte count the next Feed takes: 1 (command), 2 (path length), then the path; 0 once the
  // request is complete or refused.
  size_t Wanted() const;
  // Takes exactly Wanted() bytes. False when they refuse the request: an unknown command, a path
  // length outside 1..4096, or a path that could leave the folder (IsSafeRelPath).
  bool Feed(std::span<const uint8_t> ABytes);
  bool Complete() const { return FStep == TStep::Complete; }
  // The request read so far; whole once Complete().
  const TRequest& Request() const { return FRequest; }
  TRequest TakeRequest() { return std::move(FRequest); }

 private:
  enum class TStep : uint8_t { Command, PathLength, Path, Complete, Refused };

  bool Refuse();

  TStep FStep = TStep::Command;
  uint16_t FPathBytes = 0;
  TRequest FRequest;
};

// The request at the start of ABytes, read as the server reads it; nullopt when it is refused or
// the bytes end first. Bytes after the request are left alone; AUsed (if given) receives how
// many bytes the request took.
std::optional<TRequest> ParseRequest(std::span<const uint8_t> ABytes, size_t* AUsed = nullptr);

// The bytes a client sends: the command, and for commands 2 and 3 the path's length as its low
// 16 bits and as many of its bytes. The client does not check the server's limits.
std::string EncodeRequest(const TRequest& ARequest);

}  // namespace dovrin
