// Reading a connection ahead and writing it behind in large pieces.
#include "net/BufferedStream.hpp"

#include <algorithm>
#include <cstring>

#include "net/TransferImpl.hpp"

namespace dovrin {

TReadAhead::TReadAhead(TConnection& AConnection, size_t ACapacity,
                       std::span<const uint8_t> AAlready)
    : FConnection(AConnection),
      FCapacity(std::max(ACapacity, AAlready.size())),
      FBuffer(std::make_unique_for_overwrite<uint8_t[]>(FCapacity)) {
  std::copy(AAlready.begin(), AAlready.end(), FBuffer.get());
  FEnd = AAlready.size();
}

bool TReadAhead::Fill(size_t AAtLeast) {
  if (Buffered() >= AAtLeast) return true;
  if (FCapacity - FBegin < AAtLeast) {  // move what is left to the front to make room
    std::memmove(FBuffer.get(), FBuffer.get() + FBegin, Buffered());
    FEnd -= FBegin;
    FBegin = 0;
  }
  while (Buffered() < AAtLeast) {
    const int64_t received =
        FConnection.Impl().FSocket.Receive(FBuffer.get() + FEnd, FCapacity - FEnd);
    if (received <= 0) return false;
    FEnd += static_cast<size_t>(received);
  }
  return true;
}

bool TReadAhead::Read(void* AOut, size_t ACount) {
  if (ACount == 0 || ACount > FCapacity || !Fill(ACount)) return false;
  std::memcpy(AOut, FBuffer.get() + FBegin, ACount);
  FBegin += ACount;
  return true;
}

std::span<const uint8_t> TReadAhead::Next(size_t AMax) {
  if (AMax == 0) return {};
  if (Buffered() == 0) {
    FBegin = FEnd = 0;
    if (!Fill(1)) return {};
  }
  const size_t count = std::min(AMax, Buffered());
  const std::span<const uint8_t> bytes(FBuffer.get() + FBegin, count);
  FBegin += count;
  return bytes;
}

TSendBuffer::TSendBuffer(TConnection& AConnection, size_t ACapacity)
    : FConnection(AConnection),
      FCapacity(ACapacity),
      FBuffer(std::make_unique_for_overwrite<uint8_t[]>(ACapacity)) {}

bool TSendBuffer::Append(std::span<const uint8_t> ABytes) {
  if (ABytes.size() > Room() && !Flush()) return false;
  if (ABytes.size() > Room()) return SendAll(FConnection, ABytes.data(), ABytes.size());
  std::copy(ABytes.begin(), ABytes.end(), FBuffer.get() + FUsed);
  FUsed += ABytes.size();
  return true;
}

bool TSendBuffer::Flush() {
  const size_t used = std::exchange(FUsed, 0);
  return SendAll(FConnection, FBuffer.get(), used);
}

}  // namespace dovrin
