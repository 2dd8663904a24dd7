// TCP sockets on POSIX: non-blocking connect with poll, MSG_NOSIGNAL, sendfile, eventfd wake-up.
#include "platform/TcpSocket.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

namespace dovrin::platform {

namespace {

bool SetBlocking(int AFd, bool ABlocking) {
  const int flags = ::fcntl(AFd, F_GETFL);
  if (flags < 0) return false;
  const int wanted = ABlocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(AFd, F_SETFL, wanted) == 0;
}

bool SetIntOption(int AFd, int ALevel, int AName, int AValue) {
  return ::setsockopt(AFd, ALevel, AName, &AValue, sizeof AValue) == 0;
}

std::string DottedText(const in_addr& AAddress) {
  char text[INET_ADDRSTRLEN] = {};
  return ::inet_ntop(AF_INET, &AAddress, text, sizeof text) != nullptr ? text : "";
}

bool SetTimeOption(int AFd, int AName, int AMilliseconds) {
  timeval tv{};
  tv.tv_sec = AMilliseconds / 1000;
  tv.tv_usec = (AMilliseconds % 1000) * 1000;
  return ::setsockopt(AFd, SOL_SOCKET, AName, &tv, sizeof tv) == 0;
}

// poll(2) that resumes after a signal with the time left; -1 waits for ever.
int PollFor(pollfd* AFds, nfds_t ACount, int ATimeoutMs) {
  using TClock = std::chrono::steady_clock;
  const auto deadline = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    int wait = ATimeoutMs;
    if (ATimeoutMs >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    const int ready = ::poll(AFds, ACount, wait);
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

// sendfile(2) has no MSG_NOSIGNAL: hold SIGPIPE blocked on this thread around the call and take
// back a SIGPIPE that the call raised (also one raised by a call that still sent some bytes), so
// a peer that went away cannot end the process.
class TSigPipeGuard {
 public:
  TSigPipeGuard() {
    sigemptyset(&FPipe);
    sigaddset(&FPipe, SIGPIPE);
    FWasPending = PipePending();
    pthread_sigmask(SIG_BLOCK, &FPipe, &FOld);
  }
  ~TSigPipeGuard() {
    if (!FWasPending && PipePending()) {
      const timespec none{};
      sigtimedwait(&FPipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
  }
  TSigPipeGuard(const TSigPipeGuard&) = delete;
  TSigPipeGuard& operator=(const TSigPipeGuard&) = delete;

 private:
  static bool PipePending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
  }
  sigset_t FPipe;
  sigset_t FOld;
  bool FWasPending = false;
};

}  // namespace

TTcpSocket::TTcpSocket(TUniqueFd AFd, std::string ARemoteAddress)
    : FFd(std::move(AFd)), FRemoteAddress(std::move(ARemoteAddress)) {}

TTcpSocket TTcpSocket::Create() {
  return TTcpSocket(TUniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)));
}

bool TTcpSocket::Connect(uint32_t AAddress, uint16_t APort, int ATimeoutMs) {
  if (!Valid() || !SetBlocking(Fd(), false)) return false;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(APort);
  peer.sin_addr.s_addr = AAddress;
  if (::connect(Fd(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    if (errno != EINPROGRESS) return false;
    pollfd wait{Fd(), POLLOUT, 0};
    if (PollFor(&wait, 1, ATimeoutMs) != 1) return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(Fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
    // A Shutdown during the wait can leave no error behind; only a real peer counts.
    sockaddr_in remote{};
    socklen_t remoteLength = sizeof remote;
    if (::getpeername(Fd(), reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0) return false;
  }
  FRemoteAddress = DottedText(peer.sin_addr);
  return SetBlocking(Fd(), true);
}

bool TTcpSocket::SetTimeouts(int ASendMs, int AReceiveMs) {
  return SetTimeOption(Fd(), SO_SNDTIMEO, ASendMs) && SetTimeOption(Fd(), SO_RCVTIMEO, AReceiveMs);
}

bool TTcpSocket::SetNoDelay() { return SetIntOption(Fd(), IPPROTO_TCP, TCP_NODELAY, 1); }

bool TTcpSocket::SetKeepAlive() { return SetIntOption(Fd(), SOL_SOCKET, SO_KEEPALIVE, 1); }

int64_t TTcpSocket::Receive(void* ABuffer, size_t ACount) {
  for (;;) {
    const ssize_t received = ::recv(Fd(), ABuffer, ACount, 0);
    if (received >= 0) return received;
    if (errno != EINTR) return -1;
  }
}

int64_t TTcpSocket::Send(const void* ABuffer, size_t ACount) {
  for (;;) {
    const ssize_t sent = ::send(Fd(), ABuffer, ACount, MSG_NOSIGNAL);
    if (sent >= 0) return sent;
    if (errno != EINTR) return -1;
  }
}

int64_t TTcpSocket::SendFile(int AFileFd, int64_t& AOffset, size_t ACount) {
  TSigPipeGuard guard;
  off_t offset = static_cast<off_t>(AOffset);
  for (;;) {
    const ssize_t sent = ::sendfile(Fd(), AFileFd, &offset, ACount);
    if (sent >= 0) {
      AOffset = offset;
      return sent;
    }
    if (errno != EINTR) return -1;
  }
}

bool TTcpSocket::WaitForPeerClose(int ATimeoutMs) {
  pollfd wait{Fd(), POLLIN, 0};
  if (PollFor(&wait, 1, ATimeoutMs) != 1) return false;
  char byte = 0;
  return ::recv(Fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void TTcpSocket::Shutdown() {
  if (Valid()) ::shutdown(Fd(), SHUT_RDWR);
}

bool ResolveIPv4(const std::string& AHost, uint32_t& AAddress) {
  in_addr address{};
  if (::inet_pton(AF_INET, AHost.c_str(), &address) == 1) {
    AAddress = address.s_addr;
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(AHost.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  AAddress = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return true;
}

bool TTcpListener::Open(uint16_t APort, TSocketError* AError) {
  const auto fail = [AError] {
    if (AError != nullptr) *AError = LastSocketError();
    return false;
  };
  TUniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return fail();
  TUniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return fail();
  // Lets a restarted copy listen while connections of its last run linger in TIME_WAIT or
  // FIN_WAIT; Linux still refuses the port while any socket listens on it.
  if (!SetIntOption(listener.Get(), SOL_SOCKET, SO_REUSEADDR, 1)) return fail();
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(APort);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
    return fail();
  if (::listen(listener.Get(), SOMAXCONN) != 0) return fail();
  socklen_t length = sizeof local;
  if (::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return fail();
  FPort = ntohs(local.sin_port);
  FSocket = std::move(listener);
  FWakeEvent = std::move(wake);
  if (AError != nullptr) *AError = {};
  return true;
}

TTcpListener::TAcceptResult TTcpListener::Accept(TTcpSocket& AConnection) {
  for (;;) {
    pollfd waits[2] = {{FWakeEvent.Get(), POLLIN, 0}, {FSocket.Get(), POLLIN, 0}};
    if (PollFor(waits, 2, -1) < 0) return TAcceptResult::Failed;
    if (waits[0].revents != 0) return TAcceptResult::Woken;
    if (waits[1].revents == 0) continue;
    // The accepted socket blocks (accept4 does not pass O_NONBLOCK on); only the listener
    // is non-blocking, so a connection reset between poll and accept cannot hang us here.
    sockaddr_in remote{};
    socklen_t length = sizeof remote;
    const int accepted =
        ::accept4(FSocket.Get(), reinterpret_cast<sockaddr*>(&remote), &length, SOCK_CLOEXEC);
    if (accepted >= 0) {
      AConnection = TTcpSocket(TUniqueFd(accepted), DottedText(remote.sin_addr));
      return TAcceptResult::Accepted;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
      return TAcceptResult::Failed;
  }
}

bool TTcpListener::WaitForWake(int ATimeoutMs) {
  pollfd wait{FWakeEvent.Get(), POLLIN, 0};
  return PollFor(&wait, 1, ATimeoutMs) == 1;
}

void TTcpListener::Wake() {
  if (!Valid()) return;
  const uint64_t one = 1;
  // The counter is never read back, so the event stays readable and every later wait ends too.
  [[maybe_unused]] const ssize_t written = ::write(FWakeEvent.Get(), &one, sizeof one);
  ::shutdown(FSocket.Get(), SHUT_RDWR);
}

}  // namespace dovrin::platform
