// Environment variables for tests on Windows, set in the process block that Windows calls read.
#include "support/ScopedEnv.hpp"

#include <windows.h>

#include <vector>

namespace dovrin::test {

namespace {
// Sizes in one call and converts in a second: the first call passes no buffer and returns the
// count of UTF-16 units, and the second fills a string of exactly that length, so no terminating
// null is added; empty text gives an empty string.
std::wstring Wide(const std::string& AText) {
  const int units =
      ::MultiByteToWideChar(CP_UTF8, 0, AText.data(), static_cast<int>(AText.size()), nullptr, 0);
  std::wstring result(static_cast<size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, AText.data(), static_cast<int>(AText.size()), result.data(),
                        units);
  return result;
}

std::string Narrow(const std::wstring& AText) {
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, AText.data(), static_cast<int>(AText.size()),
                                          nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, AText.data(), static_cast<int>(AText.size()), result.data(),
                        bytes, nullptr, nullptr);
  return result;
}

// An empty optional passes a null value, which deletes the variable instead of setting it to empty
// text.
void Apply(const std::string& AName, const std::optional<std::string>& AValue) {
  ::SetEnvironmentVariableW(Wide(AName).c_str(), AValue ? Wide(*AValue).c_str() : nullptr);
}

std::optional<std::string> Read(const std::string& AName) {
  const std::wstring name = Wide(AName);
  ::SetLastError(ERROR_SUCCESS);
  const DWORD needed = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (needed == 0)
    return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                      : std::optional<std::string>("");
  // The first call's count includes the terminating null, so the buffer fits it; the second call's
  // result leaves it out.
  std::vector<wchar_t> buffer(needed);
  const DWORD length = ::GetEnvironmentVariableW(name.c_str(), buffer.data(), needed);
  return Narrow(std::wstring(buffer.data(), length));
}
}  // namespace

// The old value is read before Apply, so the destructor restores it or, when it was absent,
// deletes the variable again.
TScopedEnv::TScopedEnv(std::string AName, std::optional<std::string> AValue)
    : FName(std::move(AName)), FSaved(Read(FName)) {
  Apply(FName, AValue);
}

TScopedEnv::~TScopedEnv() { Apply(FName, FSaved); }

}  // namespace dovrin::test
