// Change listening on Windows: one overlapped ReadDirectoryChangesW on the whole tree, an event
// that the finished read signals, and a second event that a stop sets.
#include <windows.h>

#include <algorithm>

#include "platform/DirWatch.hpp"
#include "platform/UniqueHandle_win32.hpp"
#include "platform/WideText_win32.hpp"

namespace dovrin::platform {

namespace {
constexpr DWORD kNotifyBufferBytes = 8192;
constexpr DWORD kWaitSliceMs = 1000;
// Names and sizes, last-write times and creation; not attributes, security or last access.
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                FILE_NOTIFY_CHANGE_CREATION;  // 0x5B

TDirAction ActionOf(DWORD AAction) {
  switch (AAction) {
    case FILE_ACTION_ADDED:
    case FILE_ACTION_RENAMED_NEW_NAME:
      return TDirAction::Created;
    case FILE_ACTION_REMOVED:
    case FILE_ACTION_RENAMED_OLD_NAME:
      return TDirAction::Deleted;
    default:
      return TDirAction::Modified;
  }
}
}  // namespace

struct TDirWatch::TImpl {
  TUniqueHandle Folder;
  TUniqueHandle ReadDone{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  TUniqueHandle Stop{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED Overlapped{};
  bool Pending = false;   // a read is in flight
  bool Finished = false;  // the read in flight has finished; Filled holds its byte count
  bool Failed = true;     // no read started yet, or one failed: listening has ended for good
  DWORD Filled = 0;
  alignas(DWORD) BYTE Buffer[kNotifyBufferBytes];

  // Starts the next read. It is started only when the owner waits again, not as soon as a batch
  // is taken: meanwhile the system keeps the changes for the open folder handle, and the next
  // read delivers all of them at once, so what happens while a batch is handled makes one batch.
  bool StartRead() {
    Overlapped = OVERLAPPED{};
    Overlapped.hEvent = ReadDone.Get();
    ::ResetEvent(ReadDone.Get());
    Finished = false;
    Pending = ::ReadDirectoryChangesW(Folder.Get(), Buffer, kNotifyBufferBytes, TRUE, kNotifyFilter,
                                      nullptr, &Overlapped, nullptr) != 0;
    Failed = !Pending;
    return Pending;
  }

  void ParseInto(TDirChanges& AChanges) const {
    for (DWORD at = 0; at + sizeof(FILE_NOTIFY_INFORMATION) <= Filled;) {
      const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(Buffer + at);
      std::string name = Utf8Of(std::wstring_view(record->FileName, record->FileNameLength / 2));
      std::replace(name.begin(), name.end(), '\\', '/');
      AChanges.Changes.push_back({ActionOf(record->Action), std::move(name)});
      if (record->NextEntryOffset == 0) break;
      at += record->NextEntryOffset;
    }
  }

  ~TImpl() {
    if (!Pending) return;
    // The system writes into Buffer until the read is over: cancel it and wait for that.
    DWORD ignored = 0;
    ::CancelIoEx(Folder.Get(), &Overlapped);
    ::GetOverlappedResult(Folder.Get(), &Overlapped, &ignored, TRUE);
  }
};

TDirWatch::TDirWatch(const std::string& ARoot) : FImpl(std::make_unique<TImpl>()) {
  FImpl->Folder.Reset(::CreateFileW(WidePathOf(ARoot).c_str(), FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
  // The first read starts at once, so that the system collects changes from now on.
  if (FImpl->Folder.Valid() && FImpl->ReadDone.Valid() && FImpl->Stop.Valid()) FImpl->StartRead();
}

bool TDirWatch::ListsNewFolders() { return false; }

TDirWatch::~TDirWatch() = default;

bool TDirWatch::Valid() const { return !FImpl->Failed; }

// Nothing is left out: one listening call covers the whole tree.
size_t TDirWatch::UnwatchedFolders() const { return 0; }

size_t TDirWatch::WatchedFolders() const { return Valid() ? 1 : 0; }

TDirWaitResult TDirWatch::WaitForChanges(int ATimeoutMs) {
  if (!Valid()) return TDirWaitResult::Failed;
  if (FImpl->Finished) return TDirWaitResult::Changes;
  if (!FImpl->Pending && !FImpl->StartRead()) return TDirWaitResult::Failed;
  const ULONGLONG start = ::GetTickCount64();
  const HANDLE events[2] = {FImpl->Stop.Get(), FImpl->ReadDone.Get()};
  for (;;) {
    DWORD slice = kWaitSliceMs;
    if (ATimeoutMs >= 0) {
      const ULONGLONG spent = ::GetTickCount64() - start;
      const ULONGLONG left = spent < static_cast<ULONGLONG>(ATimeoutMs) ? ATimeoutMs - spent : 0;
      slice = static_cast<DWORD>(std::min<ULONGLONG>(slice, left));
    }
    // A zero slice still looks once: a read that has finished is taken.
    const DWORD waited = ::WaitForMultipleObjects(2, events, FALSE, slice);
    if (waited == WAIT_OBJECT_0) return TDirWaitResult::Stopped;
    if (waited == WAIT_TIMEOUT) {
      if (ATimeoutMs >= 0 && ::GetTickCount64() - start >= static_cast<ULONGLONG>(ATimeoutMs))
        return TDirWaitResult::TimedOut;
      continue;
    }
    if (waited != WAIT_OBJECT_0 + 1) return TDirWaitResult::Failed;
    FImpl->Pending = false;
    if (!::GetOverlappedResult(FImpl->Folder.Get(), &FImpl->Overlapped, &FImpl->Filled, FALSE)) {
      // More changes than the system could keep: it ends the read with this error and no
      // records, which is an overflow to recover from, not the end of listening.
      if (::GetLastError() != ERROR_NOTIFY_ENUM_DIR) {
        FImpl->Failed = true;
        return TDirWaitResult::Failed;
      }
      FImpl->Filled = 0;
    }
    FImpl->Finished = true;
    return TDirWaitResult::Changes;
  }
}

TDirChanges TDirWatch::ReadChanges() {
  TDirChanges changes;
  if (!FImpl->Finished && WaitForChanges(0) != TDirWaitResult::Changes) return changes;
  // An empty result means the system had more changes than fit and kept none of them.
  changes.Overflow = FImpl->Filled == 0;
  FImpl->ParseInto(changes);
  FImpl->Finished = false;
  return changes;
}

bool TDirWatch::PauseUnlessStopped(uint32_t AMs) {
  return ::WaitForSingleObject(FImpl->Stop.Get(), AMs) == WAIT_TIMEOUT;
}

void TDirWatch::SignalStop() { ::SetEvent(FImpl->Stop.Get()); }

}  // namespace dovrin::platform
