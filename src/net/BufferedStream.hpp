// A connection read ahead and written behind in large pieces, for requests and replies made of
// many small parts: one system call per buffer instead of one or two per part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "net/Transfer.hpp"

namespace dovrin {

class TReadAhead {
 public:
  // AAlready: bytes taken off the connection before (the first byte of a reply, say); they
  // come first. ACapacity bounds both the buffer and any one Read.
  TReadAhead(TConnection& AConnection, size_t ACapacity, std::span<const uint8_t> AAlready = {});
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // Exactly ACount bytes (1..capacity) into AOut; false when the connection ends first.
  // Receives only what is missing, so it never waits for bytes beyond the ones asked for.
  bool Read(void* AOut, size_t ACount);
  // Up to AMax bytes that are here already or, when none are, arrive with one receive; empty
  // when the connection ends. The bytes stay valid until the next call.
  std::span<const uint8_t> Next(size_t AMax);
  // Bytes received and not yet handed out.
  size_t Buffered() const { return FEnd - FBegin; }
  TConnection& Connection() { return FConnection; }

 private:
  bool Fill(size_t AAtLeast);

  TConnection& FConnection;
  const size_t FCapacity;
  // Left uninitialised: every byte is received before it is read, and one is made per request.
  std::unique_ptr<uint8_t[]> FBuffer;
  size_t FBegin = 0;
  size_t FEnd = 0;
};

class TSendBuffer {
 public:
  TSendBuffer(TConnection& AConnection, size_t ACapacity);
  TSendBuffer(const TSendBuffer&) = delete;
  TSendBuffer& operator=(const TSendBuffer&) = delete;

  // Room left before the buffer must be sent.
  size_t Room() const { return FCapacity - FUsed; }
  // Queues ABytes, sending what is queued first when they do not fit; false when a send fails.
  bool Append(std::span<const uint8_t> ABytes);
  // The next Room() bytes to fill in place; Commit(n) queues the first n of them.
  std::span<uint8_t> Space() { return {FBuffer.get() + FUsed, Room()}; }
  void Commit(size_t ACount) { FUsed += ACount; }
  // Sends everything queued; false when the send fails.
  bool Flush();
  TConnection& Connection() { return FConnection; }

 private:
  TConnection& FConnection;
  const size_t FCapacity;
  std::unique_ptr<uint8_t[]> FBuffer;  // uninitialised: only filled bytes are sent
  size_t FUsed = 0;
};

}  // namespace dovrin
