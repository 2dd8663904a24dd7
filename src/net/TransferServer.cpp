// The transfer server: an accepting thread and a fixed pool of workers, one request per connection.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/RelPath.hpp"
#include "net/Protocol.hpp"
#include "net/Request.hpp"
#include "net/TransferImpl.hpp"
#include "net/TransferServerBatch.hpp"
#include "platform/FileIo.hpp"

namespace dovrin {

namespace {
constexpr int kAcceptRetryPauseMs = 50;  // after a failed accept (e.g. out of descriptors)
constexpr int64_t kNoSuchFile = -1;
}  // namespace

struct TTcpServerThread::TImpl {
  TImpl(std::string ARootDir, const TPublishedFileList& AList, TTransferHandlers AHandlers,
        TTransferServerOptions AOptions)
      : FRootDir(std::move(ARootDir)),
        FList(AList),
        FHandlers(std::move(AHandlers)),
        FOptions(AOptions) {}

  void Start();
  void Shutdown();
  void WaitFor();

  void AcceptLoop();
  void WorkerLoop();
  bool TakeConnection(platform::TTcpSocket& ASocket);
  void Serve(platform::TTcpSocket ASocket) noexcept;
  void HandleConnection(TConnection& AConnection);
  std::optional<TRequest> ReceiveRequest(TConnection& AConnection);
  bool SendFileList(TConnection& AConnection);
  bool SendFile(TConnection& AConnection, const RawUtf8& APath);
  bool HandleDeleteNotify(TConnection& AConnection, const RawUtf8& APath);

  const std::string FRootDir;
  const TPublishedFileList& FList;
  const TTransferHandlers FHandlers;
  const TTransferServerOptions FOptions;
  platform::TTcpListener FListener;
  platform::TSocketError FListenError;  // set by the constructor only
  // Holds the connections that are still reading their request, so Shutdown can drop them
  // instead of waiting out a silent peer; a connection leaves it once it is being answered.
  TCancelToken FRequestReads;

  std::mutex FLock;
  // Two signals, so that each hand-over wakes one thread instead of all of them.
  std::condition_variable FWorkReady;  // a connection is pending, or the server stops
  std::condition_variable FSlotFree;   // a worker became idle, or the server stops
  std::deque<platform::TTcpSocket> FPending;
  int FIdleWorkers = 0;
  bool FStopping = false;

  std::thread FAcceptor;
  std::vector<std::thread> FWorkers;
};

void TTcpServerThread::TImpl::Start() {
  const int workers = std::max(1, FOptions.MaxConnections);
  FWorkers.reserve(static_cast<size_t>(workers));
  for (int i = 0; i < workers; ++i) FWorkers.emplace_back([this] { WorkerLoop(); });
  FAcceptor = std::thread([this] { AcceptLoop(); });
}

void TTcpServerThread::TImpl::Shutdown() {
  {
    std::lock_guard lock(FLock);
    FStopping = true;
  }
  FWorkReady.notify_all();
  FSlotFree.notify_all();
  FListener.Wake();
  FRequestReads.Cancel();
}

void TTcpServerThread::TImpl::WaitFor() {
  if (FAcceptor.joinable()) FAcceptor.join();
  for (std::thread& worker : FWorkers)
    if (worker.joinable()) worker.join();
  std::lock_guard lock(FLock);
  FPending.clear();  // accepted but never served: closed without a reply
}

// Accepts only while a worker is free, so connections beyond the limit wait in the back-log.
void TTcpServerThread::TImpl::AcceptLoop() {
  for (;;) {
    {
      std::unique_lock lock(FLock);
      FSlotFree.wait(
          lock, [this] { return FStopping || FIdleWorkers > static_cast<int>(FPending.size()); });
      if (FStopping) return;
    }
    platform::TTcpSocket socket;
    switch (FListener.Accept(socket)) {
      case platform::TTcpListener::TAcceptResult::Accepted: {
        std::lock_guard lock(FLock);
        FPending.push_back(std::move(socket));
        break;
      }
      case platform::TTcpListener::TAcceptResult::Woken:
        return;
      case platform::TTcpListener::TAcceptResult::Failed:
        if (FListener.WaitForWake(kAcceptRetryPauseMs)) return;
        break;
    }
    FWorkReady.notify_one();
  }
}

// Waits for a pending connection; false when the server stops.
bool TTcpServerThread::TImpl::TakeConnection(platform::TTcpSocket& ASocket) {
  std::unique_lock lock(FLock);
  ++FIdleWorkers;
  FSlotFree.notify_one();  // the acceptor may take one more connection
  FWorkReady.wait(lock, [this] { return FStopping || !FPending.empty(); });
  --FIdleWorkers;
  if (FStopping) return false;
  ASocket = std::move(FPending.front());
  FPending.pop_front();
  return true;
}

void TTcpServerThread::TImpl::WorkerLoop() {
  platform::TTcpSocket socket;
  while (TakeConnection(socket)) Serve(std::move(socket));
}

void TTcpServerThread::TImpl::Serve(platform::TTcpSocket ASocket) noexcept {
  // Whatever goes wrong in one request (an unreadable file, a handler that raises, memory)
  // ends that request and closes its connection; the worker serves the next one.
  try {
    if (!ASocket.SetTimeouts(FOptions.SendTimeoutMs, FOptions.ReceiveTimeoutMs)) return;
    // Replies go out in two sends (length, then body); without this the last partial segment
    // would wait for the peer's delayed acknowledgement.
    ASocket.SetNoDelay();
    std::unique_ptr<TConnection> connection =
        AdoptConnection(std::move(ASocket), &FRequestReads.Impl());
    if (connection) HandleConnection(*connection);
  } catch (...) {
  }
}

// The server closes as soon as it has answered, as the protocol has it. The TIME_WAIT state
// thus stays with the server, on its one port, instead of costing the puller an ephemeral port
// per file; the listener's address reuse (POSIX) lets a restarted copy listen over it.
void TTcpServerThread::TImpl::HandleConnection(TConnection& AConnection) {
  const std::optional<TRequest> request = ReceiveRequest(AConnection);
  if (!request) return;
  // Answered, refused or broken off: the connection closes from this side when this returns.
  switch (request->Command) {
    case tcGetList:
      SendFileList(AConnection);
      break;
    case tcGetFile:
      SendFile(AConnection, request->Path);
      break;
    case tcDeleteNotify:
      HandleDeleteNotify(AConnection, request->Path);
      break;
    case tcChangesNotify:
      if (FHandlers.OnChangesNotify) FHandlers.OnChangesNotify(AConnection.RemoteIP(), 0);
      break;
    case tcGetListSince:
      if (FOptions.AnswerLaterCommands) ServeListSince(AConnection, FList);
      break;
    case tcGetFiles:
      if (FOptions.AnswerLaterCommands) ServeFiles(AConnection, FRootDir);
      break;
    default:
      break;  // unknown command: closed without a reply
  }
}

// Receives the request in the pieces the reader asks for, so a refused path length stops the
// reading before its path; nullopt when the peer breaks off or the reader refuses the request.
std::optional<TRequest> TTcpServerThread::TImpl::ReceiveRequest(TConnection& AConnection) {
  TRequestReader reader;
  uint8_t piece[MaxRequestPathBytes];
  while (const size_t wanted = reader.Wanted())
    if (!RecvExact(AConnection, piece, wanted) || !reader.Feed({piece, wanted}))
      return std::nullopt;
  // Commands 5 and 6 read the rest of their request themselves, and detach when it is whole.
  if (!HasOwnReader(reader.Request().Command)) AConnection.Impl().Detach();
  return reader.TakeRequest();
}

bool TTcpServerThread::TImpl::SendFileList(TConnection& AConnection) {
  const std::string encoded = EncodeFileList(FList.Current()->Entries);
  uint8_t length[4];
  StoreLittleEndian(static_cast<uint32_t>(encoded.size()), length);
  return SendAll(AConnection, length, sizeof length) &&
         SendAll(AConnection, encoded.data(), encoded.size());
}

bool TTcpServerThread::TImpl::SendFile(TConnection& AConnection, const RawUtf8& APath) {
  platform::TReadableFile file = platform::OpenFileForReading(LocalPathOf(FRootDir, APath));
  if (file.Result == platform::TOpenResult::Failed) return false;  // there but unreadable
  const int64_t size = file.Result == platform::TOpenResult::Opened ? file.Size : kNoSuchFile;
  uint8_t header[8];
  StoreLittleEndian(size, header);
  return SendAll(AConnection, header, sizeof header) &&
         (size == kNoSuchFile || SendFileContent(AConnection, file));
}

bool TTcpServerThread::TImpl::HandleDeleteNotify(TConnection& AConnection, const RawUtf8& APath) {
  if (FHandlers.OnDeleteNotify) FHandlers.OnDeleteNotify(APath, AConnection.RemoteIP());
  return true;
}

TTcpServerThread::TTcpServerThread(uint16_t APort, std::string ARootDir,
                                   const TPublishedFileList& AList, TTransferHandlers AHandlers,
                                   TTransferServerOptions AOptions)
    : FImpl(std::make_unique<TImpl>(std::move(ARootDir), AList, std::move(AHandlers), AOptions)) {
  // Opened here rather than on the thread, so Listening() is settled once construction ends.
  // A port that cannot be had leaves the server without threads; the program runs on.
  if (!FImpl->FListener.Open(APort, &FImpl->FListenError)) return;
  try {
    FImpl->Start();
  } catch (const std::system_error&) {  // no thread to be had: stop those that did start
    FImpl->Shutdown();
    FImpl->WaitFor();
    FImpl->FListener = platform::TTcpListener();
  }
}

TTcpServerThread::~TTcpServerThread() {
  Shutdown();
  WaitFor();
}

bool TTcpServerThread::Listening() const { return FImpl->FListener.Valid(); }

const platform::TSocketError& TTcpServerThread::ListenError() const { return FImpl->FListenError; }

uint16_t TTcpServerThread::Port() const { return Listening() ? FImpl->FListener.Port() : 0; }

void TTcpServerThread::Shutdown() { FImpl->Shutdown(); }

void TTcpServerThread::WaitFor() { FImpl->WaitFor(); }

}  // namespace dovrin
