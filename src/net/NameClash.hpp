// Spots another computer that uses this copy's name: its datagrams come from an address that
// is not one of this computer's own.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace dovrin {

class TNameClashCheck {
 public:
  // Lists this computer's IPv4 addresses (host byte order); asked again whenever an unknown
  // address sends the own name, since interfaces come and go.
  using TAddressLister = std::function<std::vector<uint32_t>()>;

  explicit TNameClashCheck(TAddressLister ALister);

  // A datagram with the own name came from AAddress (host byte order): true the first time
  // that address turns out not to be this computer's, so each clash is reported once per run.
  // Loopback (127.0.0.0/8) is always this computer.
  bool IsNewClash(uint32_t AAddress);

 private:
  bool IsOwn(uint32_t AAddress) const;

  TAddressLister FLister;
  std::set<uint32_t> FOwn;
  std::set<uint32_t> FReported;
};

}  // namespace dovrin
