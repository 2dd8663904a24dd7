// Recursive change watcher: reports created, modified and deleted paths below the folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/Types.hpp"

namespace dovrin {

using TFileChangeEvent = std::function<void(TFileAction AAction, const RawUtf8& ARelPath)>;

struct TWatcherHandlers {
  TFileChangeEvent OnChange;
  // The system dropped change records (queue overflow): some changes were not reported.
  // Called after the records of the batch that came with the overflow.
  std::function<void()> OnOverflow;
  // The system's watch limit left this many folders unwatched; called once, on the thread.
  std::function<void(size_t AUnwatched)> OnWatchLimit;
};

inline constexpr uint32_t kWatcherBatchDelayMs =
    200;  // pause between a batch's arrival and handling

// Whether the watcher leaves a reported path out: IsLeftOut, with the path taken as a file.
bool IsIgnoredPath(std::string_view ARelPath);

enum class TSuppression {
  AllChanges,  // creations, writes and deletions
  Writes,      // creations and writes only
};

class TFileWatcher {
 public:
  // Watches ARootDir and every folder below it (all watches are in place when the constructor
  // returns) and starts the thread. A folder that does not exist gives a watcher that never
  // reports anything. Changes are handed over ABatchDelayMs after they arrive, in order, on the
  // watcher's thread, one OnChange call at a time; consecutive identical records are one call.
  // When the system's watch limit leaves folders unwatched, OnWatchLimit says so once.
  TFileWatcher(std::string ARootDir, TWatcherHandlers AHandlers,
               uint32_t ABatchDelayMs = kWatcherBatchDelayMs);
  ~TFileWatcher();  // SignalStop + WaitFor
  TFileWatcher(const TFileWatcher&) = delete;
  TFileWatcher& operator=(const TFileWatcher&) = delete;

  // Ends the thread at once (wakes any wait); twice is harmless.
  void SignalStop();
  void WaitFor();

  // Counted suppression: a path stays held back while more Suppress than Unsuppress calls
  // for it (matched by SameRelPath) are in force. Safe from any thread, also after SignalStop.
  // A download suppresses only Writes: it replaces its target by a rename and never deletes
  // it, so a deletion reported meanwhile is the user's own and is still reported.
  void SuppressPath(const RawUtf8& ARelPath, TSuppression AWhat = TSuppression::AllChanges);
  void UnsuppressPath(const RawUtf8& ARelPath, TSuppression AWhat = TSuppression::AllChanges);
  // Whether a change of this kind to this path is held back now.
  bool IsSuppressed(const RawUtf8& ARelPath, TFileAction AAction = faModified) const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace dovrin
