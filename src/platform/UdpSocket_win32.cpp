// IPv4 UDP sockets on Winsock: socket/bind/sendto/recvfrom, and a wait on the socket's read
// event beside the wake-up event.
#include <algorithm>
#include <climits>

#include "platform/UdpSocket.hpp"
#include "platform/Winsock_win32.hpp"

namespace dovrin::platform {

namespace {
sockaddr_in ToSockaddr(const TIp4Endpoint& AEndpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(AEndpoint.Address);
  address.sin_port = htons(AEndpoint.Port);
  return address;
}

SOCKET AsSocket(const TUniqueSocket& ASocket) { return static_cast<SOCKET>(ASocket.Get()); }
}  // namespace

std::string DottedText(uint32_t AAddress) {
  return std::to_string(AAddress >> 24) + "." + std::to_string((AAddress >> 16) & 0xFF) + "." +
         std::to_string((AAddress >> 8) & 0xFF) + "." + std::to_string(AAddress & 0xFF);
}

bool ParseDottedText(std::string_view AText, uint32_t& AAddress) {
  if (!EnsureWinsock()) return false;
  const std::string text(AText);
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  AAddress = ntohl(address.s_addr);
  return true;
}

std::optional<uint32_t> ResolveIp4(const std::string& AHost) {
  uint32_t address = 0;
  if (ParseDottedText(AHost, address)) return address;
  if (!EnsureWinsock()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(AHost.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
    return std::nullopt;
  address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(found);
  return address;
}

TUdpSocket TUdpSocket::Open() {
  if (!EnsureWinsock()) return {};
  const SOCKET fd =
      ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (fd == INVALID_SOCKET) return {};
  // Without this, an ICMP "port unreachable" for an earlier datagram makes the next receive
  // fail with WSAECONNRESET.
  BOOL reportReset = FALSE;
  DWORD unused = 0;
  ::WSAIoctl(fd, SIO_UDP_CONNRESET, &reportReset, sizeof reportReset, nullptr, 0, &unused, nullptr,
             nullptr);
  return TUdpSocket(TUniqueSocket(fd));
}

bool TUdpSocket::Bind(const TIp4Endpoint& ALocal, TSocketError* AError) {
  const sockaddr_in address = ToSockaddr(ALocal);
  // Exclusive use: no other socket may share the port, not even one that asks to reuse it.
  BOOL exclusive = TRUE;
  ::setsockopt(AsSocket(FFd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  const bool bound =
      ::bind(AsSocket(FFd), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (AError != nullptr) *AError = bound ? TSocketError{} : LastSocketError();
  return bound;
}

bool TUdpSocket::EnableBroadcast() {
  const BOOL on = TRUE;
  return ::setsockopt(AsSocket(FFd), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on),
                      sizeof on) == 0;
}

uint16_t TUdpSocket::LocalPort() const {
  sockaddr_in address{};
  int length = sizeof address;
  if (::getsockname(AsSocket(FFd), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

bool TUdpSocket::SendTo(std::string_view ABytes, const TIp4Endpoint& ATo) const {
  const sockaddr_in address = ToSockaddr(ATo);
  const int size = static_cast<int>(std::min<size_t>(ABytes.size(), INT_MAX));
  const int sent = ::sendto(AsSocket(FFd), ABytes.data(), size, 0,
                            reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return sent >= 0 && static_cast<size_t>(sent) == ABytes.size();
}

TWaitResult TUdpSocket::WaitReadable(int ATimeoutMs, const TWakeEvent* AWake) const {
  if (AWake != nullptr && ::WaitForSingleObject(AWake->Fd(), 0) == WAIT_OBJECT_0)
    return TWaitResult::Woken;
  // A datagram already queued is ready now: the read event only reports later arrivals for sure.
  u_long queued = 0;
  if (::ioctlsocket(AsSocket(FFd), FIONREAD, &queued) == 0 && queued > 0)
    return TWaitResult::Readable;
  switch (WaitForSocketOrWake(AsSocket(FFd), FD_READ, AWake ? AWake->Fd() : nullptr, ATimeoutMs)) {
    case 0:
      return TWaitResult::Readable;
    case 1:
      return TWaitResult::Woken;
    case 2:
      return TWaitResult::TimedOut;
    default:
      return TWaitResult::Failed;
  }
}

int TUdpSocket::ReceiveFrom(uint8_t* ABuffer, size_t ASize, TIp4Endpoint& AFrom) const {
  // The wait left the socket non-blocking, so an empty queue fails at once as on POSIX.
  SetNonBlocking(AsSocket(FFd), true);
  sockaddr_in address{};
  int length = sizeof address;
  const int received = ::recvfrom(AsSocket(FFd), reinterpret_cast<char*>(ABuffer),
                                  static_cast<int>(std::min<size_t>(ASize, INT_MAX)), 0,
                                  reinterpret_cast<sockaddr*>(&address), &length);
  // A datagram larger than the buffer arrives cut, which Winsock reports as an error.
  if (received < 0 && ::WSAGetLastError() == WSAEMSGSIZE) {
    AFrom = {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
    return static_cast<int>(std::min<size_t>(ASize, INT_MAX));
  }
  if (received <= 0) return received < 0 ? -1 : 0;
  AFrom = {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
  return received;
}

}  // namespace dovrin::platform
