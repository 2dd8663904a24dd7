// Temporary folders for tests on Windows. Paths are UTF-8 text, as in the program; the
// file calls get them as UTF-8 paths so that names beyond the ANSI code page work.
#include "support/TempDir.hpp"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace dovrin::test {

namespace fs = std::filesystem;

namespace {
// Copies the bytes into a u8string so the path reads them as UTF-8 instead of the ANSI code page.
fs::path PathOf(std::string_view AUtf8) {
  return fs::path(std::u8string(AUtf8.begin(), AUtf8.end()));
}

std::string Utf8Of(const fs::path& APath) {
  const std::u8string text = APath.u8string();
  return std::string(text.begin(), text.end());
}
}  // namespace

TTempDir::TTempDir() {
  std::random_device seed;
  std::mt19937_64 generator(seed());
  const fs::path base = fs::temp_directory_path();
  // create_directory returns false when the name already exists, so a clash moves on to a new
  // random name; after 100 clashes the constructor throws.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = base / ("dovrin-test-" + std::to_string(generator() % 1000000000));
    if (fs::create_directory(candidate)) {
      FPath = Utf8Of(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TTempDir::~TTempDir() {
  // Every step uses the error_code overloads, so the destructor never throws and removes what it
  // can.
  std::error_code ignored;
  // Read-only files cannot be deleted on Windows: clear the flag first.
  for (auto it = fs::recursive_directory_iterator(PathOf(FPath), ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  fs::remove_all(PathOf(FPath), ignored);
}

// Joins with "/" and no normalisation; Windows accepts it beside "\".
std::string TTempDir::operator/(std::string_view ARelPath) const {
  return FPath + "/" + std::string(ARelPath);
}

void WriteWholeFile(const std::string& APath, std::string_view AContent) {
  const fs::path path = PathOf(APath);
  // Missing parent folders are made first; trunc replaces any earlier content.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(AContent.data(), static_cast<std::streamsize>(AContent.size()));
  // One check after the write catches both a failed open and a failed write.
  if (!out) throw std::runtime_error("cannot write " + APath);
}

// A file that cannot be opened yields an empty string and no exception.
std::string ReadWholeFile(const std::string& APath) {
  std::ifstream in(PathOf(APath), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void TTempDir::WriteFile(std::string_view ARelPath, std::string_view AContent) const {
  WriteWholeFile(*this / ARelPath, AContent);
}

std::string TTempDir::ReadFile(std::string_view ARelPath) const {
  return ReadWholeFile(*this / ARelPath);
}

void TTempDir::MakeDir(std::string_view ARelPath) const {
  fs::create_directories(PathOf(*this / ARelPath));
}

void TTempDir::SetModified(std::string_view ARelPath, int64_t AUnixSeconds) const {
  // FILE_WRITE_ATTRIBUTES suffices to change times, and backup semantics lets folders open too.
  const HANDLE file = ::CreateFileW(PathOf(*this / ARelPath).c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open to set its time");
  // FILETIME counts 100-nanosecond steps from an earlier epoch; the constant is that epoch's
  // distance to the Unix epoch, so AUnixSeconds 0 gives 116444736000000000 and 1 adds 10000000.
  const uint64_t steps = static_cast<uint64_t>(AUnixSeconds * 10000000 + 116444736000000000);
  // FILETIME holds the count as low and high 32-bit halves.
  const FILETIME time{static_cast<DWORD>(steps & 0xFFFFFFFFu), static_cast<DWORD>(steps >> 32)};
  // Null creation and access times leave those unchanged; only the last-write time is set.
  const bool set = ::SetFileTime(file, nullptr, nullptr, &time) != 0;
  ::CloseHandle(file);
  if (!set) throw std::runtime_error("SetFileTime failed");
}

}  // namespace dovrin::test
