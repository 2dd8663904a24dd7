// Transfer protocol over TCP: connection functions, the server, and the four client calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/FileList.hpp"
#include "core/Types.hpp"
#include "platform/SocketError.hpp"

namespace dovrin {

inline constexpr int kClientTimeoutMs = 5000;     // connect, send and receive
inline constexpr int kServerTimeoutMs = 30000;    // send and receive on an accepted connection
inline constexpr int kMaxServerConnections = 16;  // served at once; more wait in the back-log
inline constexpr std::string_view kDownloadTempSuffix = ".dovrintmp";  // target + this while pulled

// Cancels the transfers of whoever holds it: connections opened with the token are shut down
// at once and later ones fail. Thread-safe. It must outlive the connections opened with it.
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

// Timings and limits of the server; tests shorten them.
struct TTransferServerOptions {
  int ReceiveTimeoutMs = kServerTimeoutMs;  // a peer silent this long mid-request is dropped
  int SendTimeoutMs = kServerTimeoutMs;     // a peer that takes no data this long is dropped
  int MaxConnections = kMaxServerConnections;
  // Off: commands 5 and 6 are closed without a reply, as a copy that only knows 1..4 does; for
  // testing that our client falls back.
  bool AnswerLaterCommands = true;
};

class TTcpServerThread {
 public:
  // Listens on 0.0.0.0:APort at once and serves until Shutdown; answers list requests with the
  // latest snapshot of AList, which stays the caller's and must outlive the server.
  TTcpServerThread(uint16_t APort, std::string ARootDir, const TPublishedFileList& AList,
                   TTransferHandlers AHandlers, TTransferServerOptions AOptions = {});
  ~TTcpServerThread();  // Shutdown + WaitFor
  TTcpServerThread(const TTcpServerThread&) = delete;
  TTcpServerThread& operator=(const TTcpServerThread&) = delete;

  // True once the listening socket is open (false for good when binding failed).
  bool Listening() const;
  // Why the port could not be had; Kind None while Listening().
  const platform::TSocketError& ListenError() const;
  // The port listened on (the one picked by the system when APort was 0); 0 when not listening.
  uint16_t Port() const;
  // Stops accepting and wakes every waiting thread at once; returns without waiting. A
  // connection still reading its request is dropped; one being answered is served to its end.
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
// replacing the old target atomically. AOnProgress (may be empty) gets (done, total) after each
// 64 KiB slice. False, with the target untouched, for a missing file, an unreachable peer, a
// broken or cancelled transfer, a target that cannot be replaced, or a path that IsSafeRelPath
// refuses (then nothing is sent or touched). Raises std::filesystem::filesystem_error, naming
// the path and the system's reason, when the folder or the temporary file cannot be created or
// written (a full disk). Whenever it does not succeed the temporary file is removed at once, so
// a failed pull leaves no partial file and gives back the space. Two downloads of one target
// never share the temporary file: the second waits for the first. AStampUnixMs, when given, is
// set as the file's time before it replaces the target, so the target never shows a time of
// its own.
bool DownloadFile(const RawUtf8& AHost, uint16_t APort, const RawUtf8& ARelPath,
                  const std::string& ALocalPath, const TTransferProgress& AOnProgress,
                  TCancelToken* ACancel = nullptr,
                  std::optional<int64_t> AStampUnixMs = std::nullopt);

// True when the notice was handed to the peer's connection; false when it could not be reached.
bool SendDeleteNotify(const RawUtf8& AHost, uint16_t APort, const RawUtf8& ARelPath,
                      TCancelToken* ACancel = nullptr);
bool SendChangesNotify(const RawUtf8& AHost, uint16_t APort, TCancelToken* ACancel = nullptr);

}  // namespace dovrin
