// The same-name check: own addresses, refreshed on demand, and the clashes already reported.
#include "net/NameClash.hpp"

namespace dovrin {

namespace {
constexpr uint32_t kLoopbackNet = 0x7F000000;  // 127.0.0.0/8
constexpr uint32_t kLoopbackMask = 0xFF000000;
}  // namespace

TNameClashCheck::TNameClashCheck(TAddressLister ALister) : FLister(std::move(ALister)) {}

bool TNameClashCheck::IsOwn(uint32_t AAddress) const {
  return (AAddress & kLoopbackMask) == kLoopbackNet || FOwn.contains(AAddress);
}

bool TNameClashCheck::IsNewClash(uint32_t AAddress) {
  if (IsOwn(AAddress) || FReported.contains(AAddress)) return false;
  // Our own broadcasts come back from our own addresses; one not seen yet may be new.
  const std::vector<uint32_t> own = FLister ? FLister() : std::vector<uint32_t>{};
  // Without a list nothing can be told apart: better no warning than a false one.
  if (own.empty()) return false;
  FOwn = std::set<uint32_t>(own.begin(), own.end());
  if (IsOwn(AAddress)) return false;
  FReported.insert(AAddress);
  return true;
}

}  // namespace dovrin
