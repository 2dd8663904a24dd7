// The IPv4 addresses of this computer's own network interfaces.
#pragma once

#include <cstdint>
#include <vector>

namespace dovrin::platform {

// Every IPv4 address of an interface of this computer (loopback included), in host byte order;
// empty when the system cannot list them.
std::vector<uint32_t> LocalIPv4Addresses();

}  // namespace dovrin::platform
