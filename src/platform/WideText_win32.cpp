// UTF-8 ↔ UTF-16 through MultiByteToWideChar and WideCharToMultiByte.
#include "platform/WideText_win32.hpp"

#include <windows.h>

#include <algorithm>
#include <climits>

namespace dovrin::platform {

namespace {
// The Windows calls count in int; longer texts are converted in pieces that end between
// characters.
constexpr size_t kPieceUnits = size_t{1} << 28;

size_t Utf8PieceEnd(std::string_view AText, size_t AMax) {
  if (AText.size() <= AMax) return AText.size();
  size_t end = AMax;
  while (end > 0 && (static_cast<unsigned char>(AText[end]) & 0xC0) == 0x80) --end;
  return end;
}

size_t WidePieceEnd(std::wstring_view AText, size_t AMax) {
  if (AText.size() <= AMax) return AText.size();
  const wchar_t last = AText[AMax - 1];
  return (last >= 0xD800 && last <= 0xDBFF) ? AMax - 1 : AMax;
}
}  // namespace

std::wstring WideOf(std::string_view AUtf8) {
  std::wstring result;
  while (!AUtf8.empty()) {
    const size_t take = Utf8PieceEnd(AUtf8, kPieceUnits);
    const int bytes = static_cast<int>(take);
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, AUtf8.data(), bytes, nullptr, 0);
    const size_t at = result.size();
    result.resize(at + static_cast<size_t>(units));
    ::MultiByteToWideChar(CP_UTF8, 0, AUtf8.data(), bytes, result.data() + at, units);
    AUtf8.remove_prefix(take);
  }
  return result;
}

std::string Utf8Of(std::wstring_view AWide) {
  std::string result;
  while (!AWide.empty()) {
    const size_t take = WidePieceEnd(AWide, kPieceUnits);
    const int units = static_cast<int>(take);
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, AWide.data(), units, nullptr, 0, nullptr, nullptr);
    const size_t at = result.size();
    result.resize(at + static_cast<size_t>(bytes));
    ::WideCharToMultiByte(CP_UTF8, 0, AWide.data(), units, result.data() + at, bytes, nullptr,
                          nullptr);
    AWide.remove_prefix(take);
  }
  return result;
}

std::wstring WidePathOf(std::string_view AUtf8Path) {
  std::wstring path = WideOf(AUtf8Path);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  // An absolute path at or beyond MAX_PATH needs the long-path form, which the system takes as
  // it is: no "." or ".." is resolved in it.
  if (path.size() < MAX_PATH || path.find(L"\\.\\") != std::wstring::npos ||
      path.find(L"\\..\\") != std::wstring::npos)
    return path;
  if (path.size() > 2 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
  if (path.starts_with(L"\\\\") && !path.starts_with(L"\\\\?\\"))
    return L"\\\\?\\UNC\\" + path.substr(2);
  return path;
}

}  // namespace dovrin::platform
