// Environment on POSIX: getcwd, getenv, gethostname and stat.
#include "platform/Environment.hpp"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace dovrin::platform {

std::string CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  // A working directory deeper than PATH_MAX is possible; grow until it fits.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::optional<std::string> EnvironmentVariable(const std::string& AName) {
  const char* value = ::getenv(AName.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string HostName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  // The last byte stays 0: gethostname need not terminate a truncated name.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return buffer;
}

std::string AbsolutePath(std::string_view APath, std::string_view ABase) {
  std::string joined =
      APath.starts_with('/') ? std::string(APath) : std::string(ABase) + "/" + std::string(APath);
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const size_t slash = std::min(rest.find('/'), rest.size());
    const std::string_view part = rest.substr(0, slash);
    rest.remove_prefix(std::min(slash + 1, rest.size()));
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();  // ".." at the root stays at the root
      continue;
    }
    parts.push_back(part);
  }
  std::string result;
  for (const std::string_view part : parts) result.append("/").append(part);
  return result.empty() ? "/" : result;
}

bool DirectoryExists(std::string_view APath) {
  while (APath.size() > 1 && APath.back() == '/') APath.remove_suffix(1);
  if (APath.empty()) return false;
  const std::string path(APath);
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace dovrin::platform
