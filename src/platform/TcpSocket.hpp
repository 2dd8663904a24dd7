// TCP over IPv4: a move-only connected socket and a listening socket that another thread can wake.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/NativeHandles.hpp"
#include "platform/SocketError.hpp"

namespace dovrin::platform {

// One connected (or connecting) TCP socket; closes in its destructor. No call raises SIGPIPE.
class TTcpSocket {
 public:
  TTcpSocket() = default;
  // ARemoteAddress: the peer's dotted address when known (as accept gives it).
  explicit TTcpSocket(TUniqueSocket AFd, std::string ARemoteAddress = {});

  // A fresh, unconnected socket; invalid when the system refuses one.
  static TTcpSocket Create();

  bool Valid() const { return FFd.Valid(); }
  auto Fd() const { return FFd.Get(); }  // a descriptor; a SOCKET on Windows

  // Connects to an IPv4 address in network byte order, giving up after ATimeoutMs. Fails at once
  // when the peer refuses, or when Shutdown is called meanwhile from another thread.
  bool Connect(uint32_t AAddress, uint16_t APort, int ATimeoutMs);

  // SO_SNDTIMEO / SO_RCVTIMEO: a blocked send or receive fails after that long without progress.
  bool SetTimeouts(int ASendMs, int AReceiveMs);
  bool SetNoDelay();
  bool SetKeepAlive();

  // Bytes received (> 0), 0 when the peer closed, -1 on error or time-out.
  int64_t Receive(void* ABuffer, size_t ACount);
  // Bytes taken (> 0), or -1 on error or time-out; never raises SIGPIPE.
  int64_t Send(const void* ABuffer, size_t ACount);
  // Bytes of the file at AFileFd (from FileIo) from AOffset (advanced), sent with sendfile where
  // the system has it: > 0 sent, 0 when
  // the file ends first, -1 on error or time-out.
  int64_t SendFile(int AFileFd, int64_t& AOffset, size_t ACount);
  // Waits up to ATimeoutMs for the peer to close; true when it did. Reads nothing: data from
  // the peer ends the wait with false.
  bool WaitForPeerClose(int ATimeoutMs);
  // Ends both directions at once; a receive or send blocked in another thread returns. Safe to
  // call from any thread while the socket is open.
  void Shutdown();

  // The peer's address in dotted decimal, as taken when the connection was made, so a peer
  // that has already reset the connection still has it; empty when never known.
  const std::string& RemoteAddress() const { return FRemoteAddress; }

 private:
  TUniqueSocket FFd;
  std::string FRemoteAddress;
#if defined(_WIN32)
  // Winsock neither ends a wait on a socket that another thread shuts down nor (under Wine)
  // honours SO_RCVTIMEO, so the socket is non-blocking and every wait is for readiness, this
  // event (set by Shutdown) or the time-out.
  TUniqueEvent FShutdownEvent;
#endif
};

// The IPv4 address of dotted text or a host name, in network byte order; false when none.
bool ResolveIPv4(const std::string& AHost, uint32_t& AAddress);

// A socket listening on every IPv4 interface, with an event so Wake() stops a waiting Accept.
class TTcpListener {
 public:
  enum class TAcceptResult { Accepted, Woken, Failed };

  TTcpListener() = default;

  // Binds 0.0.0.0:APort (0 picks a free port) and listens with the system's largest back-log;
  // false, with the reason in AError (may be null), when the port cannot be had. A port that
  // another socket listens on always fails. On POSIX old connections of the port (TIME_WAIT
  // after a restart, or those of a copy killed mid-transfer) do not hold it (SO_REUSEADDR);
  // Windows keeps its own rule, with exclusive use so no other program can share the port.
  bool Open(uint16_t APort, TSocketError* AError = nullptr);
  bool Valid() const { return FSocket.Valid(); }
  // The port actually bound (useful after Open(0)).
  uint16_t Port() const { return FPort; }

  // Waits for a connection or a wake-up. Woken also reports a wake-up that came before the wait.
  TAcceptResult Accept(TTcpSocket& AConnection);
  // Waits up to ATimeoutMs for a wake-up; true when woken. Used to pause after a failed accept.
  bool WaitForWake(int ATimeoutMs);
  // Wakes Accept and WaitForWake for good, from any thread, and stops new connections.
  void Wake();

 private:
  TUniqueSocket FSocket;
  TUniqueEvent FWakeEvent;
  uint16_t FPort = 0;
};

}  // namespace dovrin::platform
