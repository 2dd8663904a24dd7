// Recursive change listening on a folder tree: the system's change records as relative paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dovrin::platform {

// Kept apart from the application's TFileAction so that the platform layer needs nothing above it.
enum class TDirAction : uint8_t { Created, Modified, Deleted };

struct TDirChange {
  TDirAction Action = TDirAction::Modified;
  std::string RelPath;  // relative to the root, "/" between names, no leading "/"

  bool operator==(const TDirChange&) const = default;
};

struct TDirChanges {
  std::vector<TDirChange> Changes;
  // The system dropped records: Changes is incomplete, and the watches were walked afresh.
  bool Overflow = false;
};

enum class TDirWaitResult { Changes, TimedOut, Stopped, Failed };

// One owner thread calls everything except SignalStop, which any thread may call.
class TDirWatch {
 public:
  // Watches ARoot and every folder below it before returning; symbolic links are not followed
  // below the root. Not Valid() when ARoot is not a folder or the system refuses to listen.
  explicit TDirWatch(const std::string& ARoot);
  ~TDirWatch();
  TDirWatch(const TDirWatch&) = delete;
  TDirWatch& operator=(const TDirWatch&) = delete;

  bool Valid() const;
  // Folders that could not be watched because the system's limit on watches was reached: by the
  // last full walk plus the folders that appeared since. Never lowered when such folders go away.
  size_t UnwatchedFolders() const;
  // Folders watched now, the root included.
  size_t WatchedFolders() const;

  // Blocks until changes are pending, a stop is signalled or ATimeoutMs passes (negative: no
  // time-out). Failed when not Valid() or the wait itself fails.
  TDirWaitResult WaitForChanges(int ATimeoutMs);

  // Takes every pending record without blocking, oldest first. Creating: made/moved in →
  // Created. Removing: deleted/moved out → Deleted. Content writes and last-write-time changes
  // of files → Modified. A rename inside the tree is Deleted (old path) then Created (new path).
  // With inotify, which listens folder by folder, a new folder is watched at once and everything
  // already inside it is reported as Created (parents before children), and a removed folder's
  // watches are dropped. Windows listens to the whole tree in one call and passes its records on
  // as they are: a folder moved in is reported alone, and a new file's first write comes as a
  // Modified of its own.
  TDirChanges ReadChanges();
  // Whether a folder made or moved in is followed by a Created record for everything in it:
  // then the folder's own record asks for no walk of it.
  static bool ListsNewFolders();

  // Sleeps AMs; returns at once with false when a stop is (or becomes) signalled.
  bool PauseUnlessStopped(uint32_t AMs);

  // Wakes WaitForChanges and PauseUnlessStopped now and for good. Any thread; twice is harmless.
  void SignalStop();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace dovrin::platform
