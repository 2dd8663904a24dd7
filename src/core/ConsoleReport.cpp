// Console lines of the program's events, in the captions and colours users know.
#include "core/ConsoleReport.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ProgramFile.hpp"

namespace dovrin {

void TConsoleReport::Timed(std::string_view ACaption, int AColour,
                           std::initializer_list<TPlaceholderArg> AArgs) {
  std::vector<TPlaceholderArg> args;
  args.reserve(AArgs.size() + 1);
  args.emplace_back(ClockText());
  args.insert(args.end(), AArgs.begin(), AArgs.end());
  FWriter.Write(FillPlaceholders("[%] " + std::string(ACaption), args), AColour);
}

void TConsoleReport::Plain(std::string_view ACaption, int AColour,
                           std::initializer_list<TPlaceholderArg> AArgs) {
  FWriter.Write(FillPlaceholders(ACaption, AArgs), AColour);
}

namespace {
constexpr auto kLiveLineEvery = std::chrono::milliseconds(100);  // redraws of the live line

RawUtf8 SecondsText(double ASeconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", ASeconds < 0 ? 0.0 : ASeconds);
  return text;
}

double SecondsSince(std::chrono::steady_clock::time_point AStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - AStart).count();
}

int64_t PerSecond(int64_t ABytes, double ASeconds) {
  return ASeconds > 0.05 ? static_cast<int64_t>(static_cast<double>(ABytes) / ASeconds) : 0;
}
}  // namespace

void TConsoleReport::PullsPlanned(int32_t AFiles, int64_t ABytes) {
  std::lock_guard guard(FLock);
  if (FActiveSyncs++ == 0) {
    FPlannedFiles = FDoneFiles = 0;
    FPlannedBytes = FDoneBytes = 0;
    FPullsStart = TClock::now();
  }
  FPlannedFiles += AFiles;
  FPlannedBytes += ABytes;
}

void TConsoleReport::PullsFinished() {
  std::lock_guard guard(FLock);
  if (FActiveSyncs > 0) --FActiveSyncs;
}

// On a terminal many files make one live line; elsewhere each file keeps its own line.
void TConsoleReport::FilesReceived(std::span<const TFileEntry> AFiles) {
  if (AFiles.empty()) return;
  if (!FWriter.ShowsRewrites()) {
    // A line per file, written together.
    RawUtf8 lines;
    for (const TFileEntry& file : AFiles) {
      if (!lines.empty()) lines += "\r\n";
      lines += FillPlaceholders(CapReceived, {file.RelPath, SizeText(file.Size)});
    }
    FWriter.Write(lines, ccLightCyan);
    return;
  }
  std::lock_guard guard(FLock);
  FDoneFiles += static_cast<int32_t>(AFiles.size());
  for (const TFileEntry& file : AFiles) FDoneBytes += file.Size;
  const bool last = FDoneFiles >= FPlannedFiles;
  if (FPlannedFiles <= 1) {
    for (const TFileEntry& file : AFiles)
      Plain(CapReceived, ccLightCyan, {file.RelPath, SizeText(file.Size)});
    return;
  }
  if (!last && TClock::now() - FLastShown < kLiveLineEvery) return;
  ShowFilesProgress();
}

void TConsoleReport::ShowFilesProgress() {
  if (!FBigStarts.empty()) return;  // a big file's bar has the line
  FLastShown = TClock::now();
  const double seconds = SecondsSince(FPullsStart);
  FWriter.WriteProgress(FillPlaceholders(
      CapFilesProgress, {FDoneFiles, FPlannedFiles, SizeText(FDoneBytes), SizeText(FPlannedBytes),
                         SizeText(PerSecond(FDoneBytes, seconds))}));
}

void TConsoleReport::Progress(const RawUtf8& ARelPath, int64_t ADone, int64_t ATotal) {
  RawUtf8 text = ProgressText(ARelPath, ADone, ATotal);
  if (text.empty()) return;
  {
    std::lock_guard guard(FLock);
    const TClock::time_point start = FBigStarts.try_emplace(ARelPath, TClock::now()).first->second;
    const double seconds = SecondsSince(start);
    const int64_t rate = PerSecond(ADone, seconds);
    if (rate > 0) {
      const double left = static_cast<double>(ATotal - ADone) / static_cast<double>(rate);
      const size_t padding = text.find_last_not_of(' ') + 1;
      text =
          text.substr(0, padding) + FillPlaceholders(CapRate, {SizeText(rate), SecondsText(left)});
    }
    if (ADone >= ATotal) FBigStarts.erase(ARelPath);
  }
  FWriter.WriteProgress(text);
}

void TConsoleReport::ProgressEnd() {
  {
    std::lock_guard guard(FLock);
    FBigStarts.clear();
  }
  FWriter.EndProgress();
}

void TConsoleReport::RemoteDeleted(const RawUtf8& ARelPath) {
  Plain(CapRemoteDeleted, ccLightRed, {ARelPath});
}

void TConsoleReport::WatchLimit(size_t AUnwatched) {
  Timed(CapWatchLimit, ccLightRed, {AUnwatched});
}

void TConsoleReport::Banner(const RawUtf8& AName, const RawUtf8& AFolder, uint16_t AUdpPort,
                            uint16_t ATcpPort) {
  FWriter.Write("Dovrin v1.0", ccWhite);
  FWriter.Write("Peer-to-peer file sync for local networks (same subnet).", ccDarkGrey);
  FWriter.Write("Run " + std::string(platform::kProgramFileName) +
                    " in a folder on each computer - files sync automatically.",
                ccDarkGrey);
  FWriter.Write("");
  Plain(CapName, ccLightGreen, {AName});
  Plain(CapFolder, ccLightGrey, {AFolder});
  Plain(CapPorts, ccLightGrey, {AUdpPort, ATcpPort});
  FWriter.Write("");
}

void TConsoleReport::Scanning() { Timed(CapScanning, ccDarkGrey); }

void TConsoleReport::FileCount(size_t ACount) { Timed(CapFileCount, ccDarkGrey, {ACount}); }

void TConsoleReport::Ready() {
  Timed(CapReady, ccLightGrey);
  FWriter.Write("");
}

void TConsoleReport::Stopping() {
  FWriter.Write("");
  Timed(CapStopping, ccYellow);
}

void TConsoleReport::Waiting() { Timed(CapWaiting, ccDarkGrey); }

void TConsoleReport::Online(size_t ACount, const RawUtf8& ANames) {
  Timed(CapOnline, ccLightGreen, {ACount, ANames});
}

void TConsoleReport::PeerFound(const TPeerInfo& APeer) {
  Timed(CapPeerFound, ccLightGreen, {APeer.Name, APeer.IP});
  if (FSound) FWriter.Play(platform::TSound::Found);
}

void TConsoleReport::PeerLost(const TPeerInfo& APeer) {
  Timed(CapPeerLost, ccLightRed, {APeer.Name});
  if (FSound) FWriter.Play(platform::TSound::Lost);
}

void TConsoleReport::ClockDrift(const RawUtf8& AName, int64_t ADriftSeconds,
                                int64_t ALimitSeconds) {
  Timed(CapClockDrift, ccLightRed, {AName, ADriftSeconds, ALimitSeconds});
}

void TConsoleReport::Syncing(const RawUtf8& AName) { Timed(CapSyncing, ccLightGrey, {AName}); }

void TConsoleReport::SyncDone(const RawUtf8& AName, const TSyncOutcome& AOutcome,
                              uint64_t ARetryMs) {
  const uint64_t retrySeconds = (ARetryMs + 999) / 1000;
  if (!AOutcome.ListFetched) {
    Timed(CapListFailed, ccLightRed, {AName, retrySeconds});
    return;
  }
  if (!AOutcome.LocalError.empty())
    Timed(CapLocalError, ccLightRed, {AName, AOutcome.LocalError, retrySeconds});
  if (AOutcome.Failed > 0)
    Timed(CapPullsFailed, ccLightRed,
          {AOutcome.Failed, AName, AOutcome.FirstFailedPath, AOutcome.FirstFailedReason,
           retrySeconds});
  const RawUtf8 took = SecondsText(AOutcome.Seconds);
  if (AOutcome.Received > 0 || AOutcome.Sent > 0)
    Timed(std::string(CapSyncResult) + std::string(CapMoved), ccLightGrey,
          {AOutcome.Received, AOutcome.Sent, SizeText(AOutcome.BytesReceived), took});
  else if (AOutcome.Complete())
    Timed(std::string(CapUpToDate) + std::string(CapTook), ccDarkGrey, {took});
}

void TConsoleReport::LocalChanged(const RawUtf8& ARelPath) {
  Timed(CapChanged, ccYellow, {ARelPath});
}

void TConsoleReport::NameClash(const RawUtf8& AIP, const RawUtf8& AOwnName) {
  Timed(CapNameClash, ccLightRed, {AIP, AOwnName});
}

void TConsoleReport::IgnoreWarning(const RawUtf8& AText) {
  Timed(CapIgnoreWarning, ccYellow, {AText});
}

void TConsoleReport::LocalDeleted(const RawUtf8& ARelPath) {
  Timed(CapDeleted, ccLightRed, {ARelPath});
}

}  // namespace dovrin
