// Transfer protocol over TCP: connection functions, the server, and the four client calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/Types.hpp"

namespace dovrin {

inline constexpr int kClientTimeoutMs = 5000;  // connect, send and receive
inline constexpr int kServerTimeoutMs = 30000;  // send and receive on an accepted connection
inline constexpr int kMaxServerConnections = 16;  // served at once; more wait in the back-log

// Cancels the transfers of whoever holds it: connections opened with the token are shut down
// at once and later ones fail. Thread-safe.
class TCancelToken {
 public:
  TCancelToken();
  ~TCancelToken();
  void Cancel();
  bool Cancelled() const;

  struct TImpl;
  TImpl& Impl() { return *FImpl; }

 private:
  std::unique_ptr<TImpl> FImpl;
};

// One TCP connection; closes in its destructor.
class TConnection {
 public:
  struct TImpl;
  explicit TConnection(std::unique_ptr<TImpl> AImpl);
  ~TConnection();
  TConnection(TConnection&&) noexcept;
  TConnection& operator=(TConnection&&) noexcept;

  TImpl& Impl() { return *FImpl; }
  // The peer's dotted IPv4 address; empty for 127.0.0.1.
  RawUtf8 RemoteIP() const;

 private:
  std::unique_ptr<TImpl> FImpl;
};

// Plain TCP, 5000 ms connect/send/receive time-outs, TCP_NODELAY, keep-alive. Null on failure;
// never raises, prints nothing.
std::unique_ptr<TConnection> ConnectToPeer(const RawUtf8& AHost, uint16_t APort,
                                           TCancelToken* ACancel = nullptr);
// Exactly ACount bytes, or false (closed, reset, time-out, or ACount 0).
bool RecvExact(TConnection& AConnection, void* ABuffer, size_t ACount);
// All ACount bytes, or false (error, time-out). ACount 0 gives true.
bool SendAll(TConnection& AConnection, const void* ABuffer, size_t ACount);

// Handlers receive the sender's address text (empty for 127.0.0.1). They may run on several
// server threads at once.
using TOnDeleteNotify = std::function<void(const RawUtf8& ARelPath, const RawUtf8& APeerIP)>;
using TOnChangesNotify = std::function<void(const RawUtf8& APeerIP, uint16_t ATcpPort)>;

struct TTransferHandlers {
  TOnDeleteNotify OnDeleteNotify;
  TOnChangesNotify OnChangesNotify;
};

class TTcpServerThread {
 public:
  // Listens on 0.0.0.0:APort at once and serves until Shutdown. AEntries and AEntriesLock stay
  // owned by the caller and must outlive the server.
  TTcpServerThread(uint16_t APort, std::string ARootDir, TFileEntries& AEntries,
                   TLightLock& AEntriesLock, TTransferHandlers AHandlers);
  ~TTcpServerThread();  // Shutdown + WaitFor
  TTcpServerThread(const TTcpServerThread&) = delete;
  TTcpServerThread& operator=(const TTcpServerThread&) = delete;

  // True once the listening socket is open (false for good when binding failed).
  bool Listening() const;
  // Stops accepting and wakes every waiting thread; connections being served finish first.
  void Shutdown();
  void WaitFor();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

using TTransferProgress = std::function<void(int64_t ADone, int64_t ATotal)>;

// The peer's list, or false and an empty list on any failure.
bool FetchFileList(const RawUtf8& AHost, uint16_t APort, TFileEntries& AList,
                   TCancelToken* ACancel = nullptr);

// Pulls ARelPath into ALocalPath through ALocalPath + ".dovrintmp", creating missing folders and
// replacing the old target atomically. False, with the target untouched, for a missing file, an
// unreachable peer or a broken transfer. Raises std::filesystem::filesystem_error when the folder
// or the temporary file cannot be created or written. Two downloads of one target never share the
// temporary file: the second waits for the first.
bool DownloadFile(const RawUtf8& AHost, uint16_t APort, const RawUtf8& ARelPath,
                  const std::string& ALocalPath, const TTransferProgress& AOnProgress,
                  TCancelToken* ACancel = nullptr);

void SendDeleteNotify(const RawUtf8& AHost, uint16_t APort, const RawUtf8& ARelPath,
                      TCancelToken* ACancel = nullptr);
void SendChangesNotify(const RawUtf8& AHost, uint16_t APort, TCancelToken* ACancel = nullptr);

}  // namespace dovrin
