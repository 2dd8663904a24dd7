// Environment on Windows: GetCurrentDirectoryW, GetEnvironmentVariableW, the DNS host name and
// the folder test through the file attributes.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/Environment.hpp"
#include "platform/FileStatus.hpp"
#include "platform/WideText_win32.hpp"

namespace dovrin::platform {

namespace {
bool IsSeparator(char AChar) { return AChar == '/' || AChar == '\\'; }

// "C:\" names the drive's root, "C:" the drive's current folder: the separator stays.
bool IsDriveRoot(std::string_view APath) { return APath.size() == 3 && APath[1] == ':'; }
}  // namespace

std::string CurrentDirectory() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return {};
    if (length < buffer.size()) return Utf8Of(std::wstring_view(buffer.data(), length));
    buffer.resize(length);  // the size needed, terminator included
  }
}

std::optional<std::string> EnvironmentVariable(const std::string& AName) {
  const std::wstring name = WideOf(AName);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    // An empty value also gives 0; only the error code tells it from a missing variable.
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0)
      return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                        : std::optional<std::string>("");
    if (length < buffer.size()) return Utf8Of(std::wstring_view(buffer.data(), length));
    buffer.resize(length);
  }
}

std::string HostName() {
  wchar_t buffer[256] = {};
  DWORD length = 256;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, buffer, &length)) return {};
  return Utf8Of(std::wstring_view(buffer, length));
}

std::string AbsolutePath(std::string_view APath, std::string_view ABase) {
  std::wstring path = WideOf(APath);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  const bool drive = path.size() >= 2 && path[1] == L':';
  if (!drive && !path.starts_with(L"\\")) {
    std::wstring base = WideOf(ABase);
    if (!base.empty() && base.back() != L'\\' && base.back() != L'/') base.push_back(L'\\');
    path = base + path;
  } else if (!drive && !path.starts_with(L"\\\\") && ABase.size() >= 2 && ABase[1] == ':') {
    path = WideOf(ABase.substr(0, 2)) + path;  // "\x" lies on the base's drive
  }
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return Utf8Of(path);
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  full.resize(length < needed ? length : 0);
  // A trailing separator is dropped, except the one of a drive's root.
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  return Utf8Of(full);
}

bool DirectoryExists(std::string_view APath) {
  while (APath.size() > 1 && IsSeparator(APath.back()) && !IsDriveRoot(APath))
    APath.remove_suffix(1);
  if (APath.empty()) return false;
  const std::optional<TFileStatus> status = StatusOf(std::string(APath));
  return status && status->IsFolder;
}

}  // namespace dovrin::platform
