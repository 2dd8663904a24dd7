// Command-line driver that runs one folder scan or one file digest, for timing beside system tools.
//
// Usage: scan_tool scan DIR     prints the number of files and their total size
//        scan_tool sha256 FILE  prints the SHA-256 digest of FILE
// bench/scan_vs_find.sh times it against find and openssl; it opens no sockets.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fs/Scanner.hpp"

namespace {

int RunScan(const std::string& ARoot) {
  dovrin::TFileEntries entries;
  dovrin::ScanFolder(ARoot, entries);
  int64_t bytes = 0;
  for (const dovrin::TFileEntry& entry : entries) bytes += entry.Size;
  std::printf("%zu files, %lld bytes\n", entries.size(), static_cast<long long>(bytes));
  return 0;
}

int RunSha256(const std::string& APath) {
  const dovrin::RawUtf8 digest = dovrin::ComputeFileSha256(APath);
  if (digest.empty()) {
    std::fprintf(stderr, "cannot read %s\n", APath.c_str());
    return 1;
  }
  std::printf("%s\n", digest.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "scan") return RunScan(argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "sha256") return RunSha256(argv[2]);
  std::fprintf(stderr, "usage: scan_tool scan DIR | scan_tool sha256 FILE\n");
  return 2;
}
