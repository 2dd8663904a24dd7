// A move-only IPv4 UDP socket: bind, broadcast, send, wait with a wake-up, receive with the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/NativeHandles.hpp"
#include "platform/SocketError.hpp"
#include "platform/WakeEvent.hpp"

namespace dovrin::platform {

// An IPv4 address and port, both in host byte order.
struct TIp4Endpoint {
  uint32_t Address = 0;
  uint16_t Port = 0;

  bool operator==(const TIp4Endpoint&) const = default;
};

inline constexpr uint32_t kIp4Any = 0x00000000;        // 0.0.0.0
inline constexpr uint32_t kIp4Loopback = 0x7F000001;   // 127.0.0.1
inline constexpr uint32_t kIp4Broadcast = 0xFFFFFFFF;  // 255.255.255.255, the limited broadcast

// "192.168.1.20": four decimal numbers joined by points.
std::string DottedText(uint32_t AAddress);
// The address of dotted text; false for anything else.
bool ParseDottedText(std::string_view AText, uint32_t& AAddress);
// A dotted IPv4 address as it is, or a host name looked up (IPv4 only; may wait for the resolver);
// nullopt when it cannot be had.
std::optional<uint32_t> ResolveIp4(const std::string& AHost);

enum class TWaitResult { Readable, TimedOut, Woken, Failed };

class TUdpSocket {
 public:
  TUdpSocket() = default;  // no socket
  // A new unbound socket; Valid() is false when the system refused one.
  static TUdpSocket Open();

  bool Valid() const { return FFd.Valid(); }

  // Binds without any address- or port-reuse option, so a second socket on a port taken by
  // another socket fails here: one copy per port and computer. On failure AError (may be null)
  // holds the reason.
  bool Bind(const TIp4Endpoint& ALocal, TSocketError* AError = nullptr);
  bool EnableBroadcast();
  // The bound port (useful after binding port 0); 0 when unknown.
  uint16_t LocalPort() const;

  // One whole datagram; false when the system refused it (no route, no buffer). Never raises
  // SIGPIPE.
  bool SendTo(std::string_view ABytes, const TIp4Endpoint& ATo) const;
  // Waits until a datagram can be read, ATimeoutMs passes, or AWake (may be null) is signalled.
  TWaitResult WaitReadable(int ATimeoutMs, const TWakeEvent* AWake) const;
  // One datagram into ABuffer (cut to ASize); its byte count, or 0 or less on failure. Does not
  // block when nothing is waiting.
  int ReceiveFrom(uint8_t* ABuffer, size_t ASize, TIp4Endpoint& AFrom) const;

 private:
  explicit TUdpSocket(TUniqueSocket AFd) : FFd(std::move(AFd)) {}
  TUniqueSocket FFd;
};

}  // namespace dovrin::platform
