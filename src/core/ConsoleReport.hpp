// The one place that turns the program's events into console lines: captions, colours, sounds.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "core/Captions.hpp"
#include "core/Report.hpp"
#include "core/Types.hpp"

namespace dovrin {

struct TSyncOutcome {
  int32_t Received = 0;
  int32_t Sent = 0;
  bool ListFetched = true;
  int32_t Failed = 0;       // files that could not be pulled
  RawUtf8 FirstFailedPath;  // the first of them
  RawUtf8 FirstFailedReason;
  RawUtf8 LocalError;  // a local file-system error that ended the sync ("" for none)
  // Files the peer still has that this copy saw deleted: it was told, and is asked again until
  // they are gone (a notice may reach it before it has discovered this copy).
  int32_t DeletedThere = 0;
  int64_t BytesReceived = 0;
  double Seconds = 0.0;  // how long the sync took

  bool Complete() const {
    return ListFetched && Failed == 0 && LocalError.empty() && DeletedThere == 0;
  }
};

class TConsoleReport final : public TReportSink {
 public:
  // AWriter must outlive the report; the process-wide console by default.
  explicit TConsoleReport(TConsoleWriter& AWriter = Console(), bool ASound = false)
      : FWriter(AWriter), FSound(ASound) {}

  void PullsPlanned(int32_t AFiles, int64_t ABytes) override;
  void PullsFinished() override;
  void FilesReceived(std::span<const TFileEntry> AFiles) override;
  void Progress(const RawUtf8& ARelPath, int64_t ADone, int64_t ATotal) override;
  void ProgressEnd() override;
  void RemoteDeleted(const RawUtf8& ARelPath) override;
  void WatchLimit(size_t AUnwatched) override;

  void Banner(const RawUtf8& AName, const RawUtf8& AFolder, uint16_t AUdpPort, uint16_t ATcpPort);
  void Scanning();
  void FileCount(size_t ACount);
  void Ready();
  void Stopping();
  void Waiting();
  void Online(size_t ACount, const RawUtf8& ANames);
  void PeerFound(const TPeerInfo& APeer);
  void PeerLost(const TPeerInfo& APeer);
  void ClockDrift(const RawUtf8& AName, int64_t ADriftSeconds, int64_t ALimitSeconds);
  void Syncing(const RawUtf8& AName);
  // The result line of a sync; for one that did not complete, what failed and when it is
  // tried again.
  void SyncDone(const RawUtf8& AName, const TSyncOutcome& AOutcome, uint64_t ARetryMs);
  void LocalChanged(const RawUtf8& ARelPath);
  void LocalDeleted(const RawUtf8& ARelPath);
  // Another computer announces this copy's own name from AIP.
  void NameClash(const RawUtf8& AIP, const RawUtf8& AOwnName);
  // A line of the ignore file that could not be used.
  void IgnoreWarning(const RawUtf8& AText);

 private:
  void Timed(std::string_view ACaption, int AColour,
             std::initializer_list<TPlaceholderArg> AArgs = {});
  void Plain(std::string_view ACaption, int AColour,
             std::initializer_list<TPlaceholderArg> AArgs = {});

  using TClock = std::chrono::steady_clock;
  void ShowFilesProgress();  // FLock held

  TConsoleWriter& FWriter;
  const bool FSound;

  // The pulls of all running syncs together, for the live line; and each big file's start.
  std::mutex FLock;
  int FActiveSyncs = 0;
  int32_t FPlannedFiles = 0, FDoneFiles = 0;
  int64_t FPlannedBytes = 0, FDoneBytes = 0;
  TClock::time_point FPullsStart;
  TClock::time_point FLastShown;
  std::map<RawUtf8, TClock::time_point> FBigStarts;
};

}  // namespace dovrin
