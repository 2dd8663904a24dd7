// Owners of the system objects behind sockets and wake-up events: file descriptors on POSIX;
// on Windows a Winsock SOCKET (closed with closesocket) and an event HANDLE.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/UniqueFd.hpp"

namespace dovrin::platform {

#if defined(_WIN32)

// Move-only owner of a Winsock SOCKET, kept as its integer value so that this header needs no
// Windows headers.
class TUniqueSocket {
 public:
  static constexpr uintptr_t kNone = ~uintptr_t{0};  // INVALID_SOCKET

  TUniqueSocket() = default;
  explicit TUniqueSocket(uintptr_t ASocket) : FSocket(ASocket) {}
  TUniqueSocket(const TUniqueSocket&) = delete;
  TUniqueSocket& operator=(const TUniqueSocket&) = delete;
  TUniqueSocket(TUniqueSocket&& AOther) noexcept : FSocket(std::exchange(AOther.FSocket, kNone)) {}
  TUniqueSocket& operator=(TUniqueSocket&& AOther) noexcept {
    if (this != &AOther) Reset(std::exchange(AOther.FSocket, kNone));
    return *this;
  }
  ~TUniqueSocket() { Reset(); }

  uintptr_t Get() const { return FSocket; }
  bool Valid() const { return FSocket != kNone; }
  explicit operator bool() const { return Valid(); }
  uintptr_t Release() { return std::exchange(FSocket, kNone); }
  void Reset(uintptr_t ASocket = kNone);

 private:
  uintptr_t FSocket = kNone;
};

// Move-only owner of an event HANDLE.
class TUniqueEvent {
 public:
  TUniqueEvent() = default;
  explicit TUniqueEvent(void* AEvent) : FEvent(AEvent) {}
  TUniqueEvent(const TUniqueEvent&) = delete;
  TUniqueEvent& operator=(const TUniqueEvent&) = delete;
  TUniqueEvent(TUniqueEvent&& AOther) noexcept : FEvent(std::exchange(AOther.FEvent, nullptr)) {}
  TUniqueEvent& operator=(TUniqueEvent&& AOther) noexcept {
    if (this != &AOther) Reset(std::exchange(AOther.FEvent, nullptr));
    return *this;
  }
  ~TUniqueEvent() { Reset(); }

  void* Get() const { return FEvent; }
  bool Valid() const { return FEvent != nullptr; }
  explicit operator bool() const { return Valid(); }
  void Reset(void* AEvent = nullptr);

 private:
  void* FEvent = nullptr;
};

#else

using TUniqueSocket = TUniqueFd;
using TUniqueEvent = TUniqueFd;  // an eventfd

#endif

}  // namespace dovrin::platform
