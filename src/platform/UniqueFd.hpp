// Move-only owner of a POSIX file descriptor; closes it in the destructor.
#pragma once

#include <utility>

namespace dovrin::platform {

class TUniqueFd {
 public:
  TUniqueFd() = default;
  explicit TUniqueFd(int AFd) : FFd(AFd) {}
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;
  TUniqueFd(TUniqueFd&& AOther) noexcept : FFd(std::exchange(AOther.FFd, -1)) {}
  TUniqueFd& operator=(TUniqueFd&& AOther) noexcept {
    if (this != &AOther) Reset(std::exchange(AOther.FFd, -1));
    return *this;
  }
  ~TUniqueFd() { Reset(); }

  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }
  explicit operator bool() const { return Valid(); }
  int Release() { return std::exchange(FFd, -1); }
  void Reset(int AFd = -1);

 private:
  int FFd = -1;
};

}  // namespace dovrin::platform
