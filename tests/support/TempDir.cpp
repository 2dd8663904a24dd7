// Temporary folders for tests.
#include "TempDir.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dovrin::test {

namespace fs = std::filesystem;

TTempDir::TTempDir() {
  std::string pattern = (fs::temp_directory_path() / "dovrin-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so FPath takes the
  // rewritten pattern.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ignored;
  // Make everything writable first so a test that removed permissions cannot leak its folder.
  for (auto it = fs::recursive_directory_iterator(FPath, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Links to folders are skipped so nothing outside the tree changes; owner_all is added, not
    // set, before the iterator descends, so a folder without read or execute permission can still
    // be listed and emptied.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  // Errors are ignored so the destructor never throws; whatever cannot be removed stays behind.
  fs::remove_all(FPath, ignored);
}

std::string TTempDir::operator/(std::string_view ARelPath) const {
  // A plain text join: "a/b" gives FPath + "/a/b", and an absolute ARelPath is not treated
  // specially.
  return FPath + "/" + std::string(ARelPath);
}

void WriteWholeFile(const std::string& APath, std::string_view AContent) {
  fs::create_directories(fs::path(APath).parent_path());
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out.write(AContent.data(), static_cast<std::streamsize>(AContent.size()));
  // The stream state catches both a failed open and a short write.
  if (!out) throw std::runtime_error("cannot write " + APath);
}

std::string ReadWholeFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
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

void TTempDir::MakeDir(std::string_view ARelPath) const { fs::create_directories(*this / ARelPath); }

void TTempDir::SetModified(std::string_view ARelPath, int64_t AUnixSeconds) const {
  // Access and modification times both get the whole second with zero nanoseconds; flags 0 follow
  // a symlink to its target.
  const timespec times[2] = {{AUnixSeconds, 0}, {AUnixSeconds, 0}};
  if (::utimensat(AT_FDCWD, (*this / ARelPath).c_str(), times, 0) != 0)
    throw std::runtime_error("utimensat failed");
}

}  // namespace dovrin::test
