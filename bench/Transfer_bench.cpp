// Transfer throughput driver: whole-file pulls against a plain socket copy, small-file rate, RSS.
//
// Build:  cmake --preset release && cmake --build --preset release --target Transfer_bench -j2
// Every mode opens sockets, so run it in a private network namespace:
//   unshare -n sh -c 'ip link set lo up && build/release/Transfer_bench <mode> ...'
// Modes (sizes in MiB; scratch files go below $TMPDIR, default /tmp):
//   gib [MiB=1024] [rounds=3]   pull one file over loopback beside a plain socket copy of the
//                               same size, each round in turn; prints both rates and the ratio
//   small [count=10000] [KiB=4] pull that many files one by one; prints files per second
//   rss <MiB>                   one pull of that size; prints the process's peak resident set
// Helpers for bench/transfer_netns.sh (two hosts made of network namespaces):
//   serve <folder> <port>            run a transfer server until killed
//   pull <host> <port> <relpath> <local>  pull one file (waits up to 10 s for the server)
//   sink <port>                      receive one plain copy, discard it, print the rate
//   source <host> <port> <MiB>       send a plain copy of that size
//   make-file <path> <MiB>           write a file of pseudo-random bytes
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/Transfer.hpp"
#include "platform/FileIo.hpp"
#include "platform/TcpSocket.hpp"

namespace dovrin::bench {
namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;
constexpr int64_t kMiB = 1 << 20;
constexpr size_t kCopyBufferBytes = 65536;  // the same slice as a pull

double SecondsSince(TClock::time_point AStart) {
  return std::chrono::duration<double>(TClock::now() - AStart).count();
}

double MiBPerSecond(int64_t ABytes, double ASeconds) {
  return static_cast<double>(ABytes) / kMiB / ASeconds;
}

// A scratch folder below $TMPDIR, removed at the end.
class TScratch {
 public:
  TScratch() {
    std::string pattern = (fs::temp_directory_path() / "dovrin-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TScratch() {
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
  }
  std::string operator/(const std::string& AName) const { return FPath + "/" + AName; }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

void MakeFile(const std::string& APath, int64_t ABytes) {
  platform::CreateDirectories(fs::path(APath).parent_path().string());
  platform::TUniqueFd file = platform::CreateFileForWriting(APath);
  std::vector<uint64_t> block(static_cast<size_t>(std::min<int64_t>(ABytes, kMiB)) / 8 + 1);
  std::mt19937_64 random(42);
  for (int64_t left = ABytes; left > 0;) {
    for (uint64_t& word : block) word = random();
    const size_t slice = static_cast<size_t>(std::min<int64_t>(left, kMiB));
    platform::WriteAll(file.Get(), block.data(), slice, APath);
    left -= static_cast<int64_t>(slice);
  }
}

// A server over AFolder on a port of the system's choosing.
struct TLocalServer {
  explicit TLocalServer(const std::string& AFolder) : Server(0, AFolder, List, {}) {
    if (!Server.Listening()) throw std::runtime_error("cannot listen");
  }
  TPublishedFileList List;
  TTcpServerThread Server;
};

// User plus system CPU seconds so far of the calling thread (or, with RUSAGE_SELF, the process).
double CpuSeconds(int AWho = RUSAGE_THREAD) {
  rusage usage{};
  ::getrusage(AWho, &usage);
  auto seconds = [](const timeval& ATime) {
    return static_cast<double>(ATime.tv_sec) + static_cast<double>(ATime.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Seconds for one pull; aborts on failure, since a failed pull measures nothing. ACpuSeconds,
// when given, gets the CPU time of the pulling thread.
double TimedPull(const std::string& AHost, uint16_t APort, const std::string& ARelPath,
                 const std::string& ALocal, double* ACpuSeconds = nullptr) {
  const double cpuStart = CpuSeconds();
  const auto start = TClock::now();
  if (!DownloadFile(AHost, APort, ARelPath, ALocal, nullptr)) {
    std::fprintf(stderr, "pull of %s failed\n", ARelPath.c_str());
    std::exit(1);
  }
  if (ACpuSeconds != nullptr) *ACpuSeconds = CpuSeconds() - cpuStart;
  return SecondsSince(start);
}

// Receives one stream to its end into a 64 KiB buffer and drops it; the bytes received.
int64_t Sink(platform::TTcpSocket& ASocket) {
  std::vector<char> buffer(kCopyBufferBytes);
  int64_t total = 0;
  for (int64_t got; (got = ASocket.Receive(buffer.data(), buffer.size())) > 0;) total += got;
  return total;
}

bool Source(platform::TTcpSocket& ASocket, int64_t ABytes) {
  std::vector<char> buffer(kCopyBufferBytes, 'x');
  for (int64_t left = ABytes; left > 0;) {
    const size_t slice = static_cast<size_t>(std::min<int64_t>(left, kCopyBufferBytes));
    const int64_t sent = ASocket.Send(buffer.data(), slice);
    if (sent <= 0) return false;
    left -= sent;
  }
  return true;
}

platform::TTcpSocket ConnectTo(const std::string& AHost, uint16_t APort) {
  uint32_t address = 0;
  platform::TTcpSocket socket = platform::TTcpSocket::Create();
  if (!platform::ResolveIPv4(AHost, address) || !socket.Connect(address, APort, 5000))
    throw std::runtime_error("cannot connect to " + AHost);
  return socket;
}

// Seconds for a plain copy of ABytes over loopback: one thread sends, this one receives.
double TimedPlainCopy(int64_t ABytes, double* ACpuSeconds) {
  platform::TTcpListener listener;
  if (!listener.Open(0)) throw std::runtime_error("cannot listen");
  std::thread sender([&] {
    platform::TTcpSocket socket = ConnectTo("127.0.0.1", listener.Port());
    Source(socket, ABytes);
  });
  platform::TTcpSocket accepted;
  listener.Accept(accepted);
  const double cpuStart = CpuSeconds();
  const auto start = TClock::now();
  const int64_t received = Sink(accepted);
  const double seconds = SecondsSince(start);
  *ACpuSeconds = CpuSeconds() - cpuStart;
  sender.join();
  if (received != ABytes) throw std::runtime_error("short plain copy");
  return seconds;
}

int RunGib(int64_t AMiB, int ARounds) {
  TScratch scratch;
  MakeFile(scratch / "served/big.bin", AMiB * kMiB);
  TLocalServer server(scratch / "served");
  const uint16_t port = server.Server.Port();
  std::vector<double> pulls, copies;
  for (int round = 0; round < ARounds; ++round) {
    // Each round starts clean: the last round's copy deleted and every dirty page written out,
    // so a pull does not pay for the write-back and block freeing of the one before.
    std::error_code ignored;
    fs::remove(scratch / "pulled/big.bin", ignored);
    ::sync();
    double copyCpu = 0, pullCpu = 0;
    copies.push_back(TimedPlainCopy(AMiB * kMiB, &copyCpu));
    pulls.push_back(TimedPull("127.0.0.1", port, "big.bin", scratch / "pulled/big.bin", &pullCpu));
    std::printf(
        "round %d: pull %.0f MiB/s (receiving thread %.2f s CPU), plain copy %.0f MiB/s "
        "(%.2f s CPU)\n",
        round + 1, MiBPerSecond(AMiB * kMiB, pulls.back()), pullCpu,
        MiBPerSecond(AMiB * kMiB, copies.back()), copyCpu);
  }
  std::sort(pulls.begin(), pulls.end());
  std::sort(copies.begin(), copies.end());
  const double pull = MiBPerSecond(AMiB * kMiB, pulls[pulls.size() / 2]);
  const double copy = MiBPerSecond(AMiB * kMiB, copies[copies.size() / 2]);
  std::printf("median of %d: pull %lld MiB at %.0f MiB/s, plain copy %.0f MiB/s, ratio %.1f%%\n",
              ARounds, static_cast<long long>(AMiB), pull, copy, 100.0 * pull / copy);
  return 0;
}

// "d<i mod 100>/f<i>": a hundred folders, as a real tree would spread them.
std::string SmallFileName(int AIndex) {
  std::string name = "d";
  name += std::to_string(AIndex % 100);
  name += "/f";
  name += std::to_string(AIndex);
  return name;
}

int RunSmall(int ACount, int64_t AKiB) {
  TScratch scratch;
  for (int i = 0; i < ACount; ++i) MakeFile(scratch / "served/" + SmallFileName(i), AKiB * 1024);
  TLocalServer server(scratch / "served");
  const double cpuStart = CpuSeconds(RUSAGE_SELF);
  const auto start = TClock::now();
  for (int i = 0; i < ACount; ++i) {
    const std::string rel = SmallFileName(i);
    TimedPull("127.0.0.1", server.Server.Port(), rel, scratch / "pulled/" + rel);
  }
  const double seconds = SecondsSince(start);
  const double cpu = CpuSeconds(RUSAGE_SELF) - cpuStart;
  std::printf(
      "%d files of %lld KiB pulled one by one in %.2f s: %.0f files/s (client and server "
      "together %.0f us CPU per file)\n",
      ACount, static_cast<long long>(AKiB), seconds, ACount / seconds, cpu * 1e6 / ACount);
  return 0;
}

int RunRss(int64_t AMiB) {
  TScratch scratch;
  MakeFile(scratch / "served/f.bin", AMiB * kMiB);
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  TLocalServer server(scratch / "served");
  const double seconds = TimedPull("127.0.0.1", server.Server.Port(), "f.bin", scratch / "f.bin");
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  std::printf("pull of %lld MiB in %.2f s: max RSS %ld KiB (%ld KiB before the pull)\n",
              static_cast<long long>(AMiB), seconds, after.ru_maxrss, before.ru_maxrss);
  return 0;
}

int RunServe(const std::string& AFolder, uint16_t APort) {
  TPublishedFileList list;
  TTcpServerThread server(APort, AFolder, list, {});
  if (!server.Listening()) return 1;
  std::printf("serving %s on port %u\n", AFolder.c_str(), server.Port());
  std::fflush(stdout);
  for (;;) ::pause();  // until the script ends the process
}

int RunPull(const std::string& AHost, uint16_t APort, const std::string& ARel,
            const std::string& ALocal) {
  for (int i = 0; i < 100 && !ConnectToPeer(AHost, APort); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double seconds = TimedPull(AHost, APort, ARel, ALocal);
  const auto size = static_cast<int64_t>(fs::file_size(ALocal));
  std::printf("pull %.0f MiB/s (%lld bytes in %.2f s)\n", MiBPerSecond(size, seconds),
              static_cast<long long>(size), seconds);
  return 0;
}

// Timed on the receiving side, from the connection to the end of the stream.
int RunSink(uint16_t APort) {
  platform::TTcpListener listener;
  if (!listener.Open(APort)) return 1;
  platform::TTcpSocket accepted;
  listener.Accept(accepted);
  const auto start = TClock::now();
  const int64_t received = Sink(accepted);
  const double seconds = SecondsSince(start);
  std::printf("plain copy %.0f MiB/s (%lld bytes in %.2f s)\n", MiBPerSecond(received, seconds),
              static_cast<long long>(received), seconds);
  return 0;
}

int RunSource(const std::string& AHost, uint16_t APort, int64_t AMiB) {
  platform::TTcpSocket socket;
  for (int i = 0; i < 100 && !socket.Valid(); ++i) {
    try {
      socket = ConnectTo(AHost, APort);
    } catch (const std::runtime_error&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  return socket.Valid() && Source(socket, AMiB * kMiB) ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr, "usage: see the top of bench/Transfer_bench.cpp\n");
  return 2;
}

int Main(const std::vector<std::string>& AArgs) {
  auto arg = [&](size_t AIndex, const char* ADefault) {
    return AIndex < AArgs.size() ? AArgs[AIndex] : std::string(ADefault);
  };
  auto port = [&](size_t AIndex) { return static_cast<uint16_t>(std::stoul(arg(AIndex, "0"))); };
  const std::string mode = arg(0, "");
  if (mode == "gib") return RunGib(std::stoll(arg(1, "1024")), std::stoi(arg(2, "3")));
  if (mode == "small") return RunSmall(std::stoi(arg(1, "10000")), std::stoll(arg(2, "4")));
  if (mode == "rss" && AArgs.size() == 2) return RunRss(std::stoll(AArgs[1]));
  if (mode == "serve" && AArgs.size() == 3) return RunServe(AArgs[1], port(2));
  if (mode == "pull" && AArgs.size() == 5) return RunPull(AArgs[1], port(2), AArgs[3], AArgs[4]);
  if (mode == "sink" && AArgs.size() == 2) return RunSink(port(1));
  if (mode == "source" && AArgs.size() == 4)
    return RunSource(AArgs[1], port(2), std::stoll(AArgs[3]));
  if (mode == "make-file" && AArgs.size() == 3) {
    MakeFile(AArgs[1], std::stoll(AArgs[2]) * kMiB);
    return 0;
  }
  return Usage();
}

}  // namespace
}  // namespace dovrin::bench

int main(int argc, char** argv) {
  try {
    return dovrin::bench::Main(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "error: %s\n", error.what());
    return 1;
  }
}
