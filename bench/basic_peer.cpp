// A serving-only peer that answers commands 1 to 4 and closes on 5 and 6, as a copy that knows
// only the first four does, so that bench/lan_sync.sh can time a pull on the one-file-per-request
// path.
//
// Usage: basic_peer FOLDER NAME   lists FOLDER once, announces NAME on the default ports and
//                                 serves until SIGINT or SIGTERM. It never pulls or watches.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/Config.hpp"
#include "core/FileList.hpp"
#include "fs/Scanner.hpp"
#include "net/Discovery.hpp"
#include "net/Transfer.hpp"
#include "platform/Signals.hpp"

namespace {

// Set once by the signal listener; main waits on it.
class TStopFlag {
 public:
  void Raise() {
    const std::lock_guard lock(FLock);
    FRaised = true;
    FChanged.notify_all();
  }
  void Wait() {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this] { return FRaised; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FRaised = false;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace dovrin;
  if (argc != 3) {
    std::fprintf(stderr, "usage: basic_peer FOLDER NAME\n");
    return 2;
  }
  platform::BlockStopSignals();
  const std::string root = argv[1];
  TFileEntries entries;
  ScanFolder(root, entries);
  const size_t count = entries.size();
  TPublishedFileList list;
  list.Publish(MakeSnapshot(1, std::move(entries)));

  TTransferServerOptions options;
  options.AnswerLaterCommands = false;
  TTcpServerThread server(kDefaultTcpPort, root, list, {}, options);
  if (!server.Listening()) {
    std::fprintf(stderr, "cannot listen on TCP port %u\n", unsigned{kDefaultTcpPort});
    return 1;
  }
  TDiscoveryThread discovery(argv[2], kDefaultUdpPort, kDefaultTcpPort, {});
  if (!discovery.Bound()) {
    std::fprintf(stderr, "cannot bind UDP port %u\n", unsigned{kDefaultUdpPort});
    return 1;
  }
  std::printf("Serving %zu files\n", count);
  std::fflush(stdout);

  TStopFlag stop;
  {
    const platform::TStopSignalListener listener([&stop](int) { stop.Raise(); });
    stop.Wait();
  }
  discovery.SendGoodbye();
  return 0;
}
