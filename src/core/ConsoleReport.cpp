// Console lines of the program's events, in the captions and colours users know.
#include "core/ConsoleReport.hpp"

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

void TConsoleReport::FileReceived(const RawUtf8& ARelPath, int64_t ASize) {
  Plain(CapReceived, ccLightCyan, {ARelPath, SizeText(ASize)});
}

void TConsoleReport::Progress(const RawUtf8& ARelPath, int64_t ADone, int64_t ATotal) {
  const RawUtf8 text = ProgressText(ARelPath, ADone, ATotal);
  if (!text.empty()) FWriter.WriteProgress(text);
}

void TConsoleReport::ProgressEnd() { FWriter.EndProgress(); }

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
  if (AOutcome.Received > 0 || AOutcome.Sent > 0)
    Timed(CapSyncResult, ccLightGrey, {AOutcome.Received, AOutcome.Sent});
  else if (AOutcome.Complete())
    Timed(CapUpToDate, ccDarkGrey);
}

void TConsoleReport::LocalChanged(const RawUtf8& ARelPath) {
  Timed(CapChanged, ccYellow, {ARelPath});
}

void TConsoleReport::LocalDeleted(const RawUtf8& ARelPath) {
  Timed(CapDeleted, ccLightRed, {ARelPath});
}

}  // namespace dovrin
