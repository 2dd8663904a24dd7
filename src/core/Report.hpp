// What the services tell the user: events that one console report turns into lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/Types.hpp"

namespace dovrin {

// Called from any thread; an implementation serialises its own output.
class TReportSink {
 public:
  virtual ~TReportSink() = default;

  // A sync is about to pull AFiles files of ABytes in all; PullsFinished follows when it ends.
  virtual void PullsPlanned(int32_t AFiles, int64_t ABytes) = 0;
  virtual void PullsFinished() = 0;
  // Files pulled: one, or the files of one batch (path and size of each), told together so
  // that a batch costs one write of its lines.
  virtual void FilesReceived(std::span<const TFileEntry> AFiles) = 0;
  void FileReceived(const RawUtf8& ARelPath, int64_t ASize) {
    const TFileEntry file{ARelPath, ASize, 0.0, {}};
    FilesReceived({&file, 1});
  }
  // A big file's download: bytes done of the total, several times a second at most.
  virtual void Progress(const RawUtf8& ARelPath, int64_t ADone, int64_t ATotal) = 0;
  // The progress shown for a download stays on screen; what follows starts on a new line.
  virtual void ProgressEnd() = 0;
  virtual void RemoteDeleted(const RawUtf8& ARelPath) = 0;
  // AUnwatched folders could not be watched for changes (the system's limit).
  virtual void WatchLimit(size_t AUnwatched) = 0;
};

}  // namespace dovrin
