// IPv4 UDP sockets on POSIX: socket/bind/sendto/recvfrom, poll on the socket and a wake-up event.
#include "platform/UdpSocket.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

namespace dovrin::platform {

namespace {
sockaddr_in ToSockaddr(const TIp4Endpoint& AEndpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(AEndpoint.Address);
  address.sin_port = htons(AEndpoint.Port);
  return address;
}

TIp4Endpoint FromSockaddr(const sockaddr_in& AAddress) {
  return {ntohl(AAddress.sin_addr.s_addr), ntohs(AAddress.sin_port)};
}
}  // namespace

std::string DottedText(uint32_t AAddress) {
  const in_addr address{htonl(AAddress)};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

bool ParseDottedText(std::string_view AText, uint32_t& AAddress) {
  const std::string text(AText);
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  AAddress = ntohl(address.s_addr);
  return true;
}

std::optional<uint32_t> ResolveIp4(const std::string& AHost) {
  uint32_t address = 0;
  if (ParseDottedText(AHost, address)) return address;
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
  return TUdpSocket(TUniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)));
}

bool TUdpSocket::Bind(const TIp4Endpoint& ALocal, TSocketError* AError) {
  const sockaddr_in address = ToSockaddr(ALocal);
  const bool bound =
      ::bind(FFd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (AError != nullptr) *AError = bound ? TSocketError{} : LastSocketError();
  return bound;
}

bool TUdpSocket::EnableBroadcast() {
  const int on = 1;
  return ::setsockopt(FFd.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

uint16_t TUdpSocket::LocalPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(FFd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

bool TUdpSocket::SendTo(std::string_view ABytes, const TIp4Endpoint& ATo) const {
  const sockaddr_in address = ToSockaddr(ATo);
  const ssize_t sent = ::sendto(FFd.Get(), ABytes.data(), ABytes.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return sent == static_cast<ssize_t>(ABytes.size());
}

TWaitResult TUdpSocket::WaitReadable(int ATimeoutMs, const TWakeEvent* AWake) const {
  pollfd fds[2] = {{FFd.Get(), POLLIN, 0}, {AWake ? AWake->Fd() : -1, POLLIN, 0}};
  const int ready = ::poll(fds, AWake ? 2 : 1, ATimeoutMs);
  if (ready < 0) return TWaitResult::Failed;
  if (ready == 0) return TWaitResult::TimedOut;
  if (AWake && (fds[1].revents & POLLIN)) return TWaitResult::Woken;
  if (fds[0].revents & POLLIN) return TWaitResult::Readable;
  return TWaitResult::Failed;  // POLLERR/POLLNVAL without data
}

int TUdpSocket::ReceiveFrom(uint8_t* ABuffer, size_t ASize, TIp4Endpoint& AFrom) const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  const ssize_t received = ::recvfrom(FFd.Get(), ABuffer, ASize, MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&address), &length);
  if (received <= 0) return static_cast<int>(received < 0 ? -1 : 0);
  AFrom = FromSockaddr(address);
  return static_cast<int>(received);
}

}  // namespace dovrin::platform
