// Move-only owner of a Windows kernel HANDLE (file, folder, event); closes it in the destructor.
#pragma once

#include <windows.h>

#include <utility>

namespace dovrin::platform {

class TUniqueHandle {
 public:
  TUniqueHandle() = default;
  // Takes over AHandle; both INVALID_HANDLE_VALUE (CreateFileW) and null (CreateEventW) mean none.
  explicit TUniqueHandle(HANDLE AHandle) : FHandle(AHandle == nullptr ? kNone : AHandle) {}
  TUniqueHandle(const TUniqueHandle&) = delete;
  TUniqueHandle& operator=(const TUniqueHandle&) = delete;
  TUniqueHandle(TUniqueHandle&& AOther) noexcept : FHandle(std::exchange(AOther.FHandle, kNone)) {}
  TUniqueHandle& operator=(TUniqueHandle&& AOther) noexcept {
    if (this != &AOther) Reset(std::exchange(AOther.FHandle, kNone));
    return *this;
  }
  ~TUniqueHandle() { Reset(); }

  HANDLE Get() const { return FHandle; }
  bool Valid() const { return FHandle != kNone; }
  HANDLE Release() { return std::exchange(FHandle, kNone); }
  void Reset(HANDLE AHandle = INVALID_HANDLE_VALUE) {
    if (Valid()) ::CloseHandle(FHandle);
    FHandle = AHandle == nullptr ? kNone : AHandle;
  }

 private:
  static inline const HANDLE kNone = INVALID_HANDLE_VALUE;
  HANDLE FHandle = kNone;
};

}  // namespace dovrin::platform
