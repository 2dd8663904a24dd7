// Letter case on Windows: LCMapStringEx in the user's default locale with linguistic casing.
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/TextCase.hpp"
#include "platform/WideText_win32.hpp"

namespace dovrin::platform {

namespace {
// Every locale lower-cases the ASCII letters as ASCII does, except "I" (dotless "ı" in Turkish
// and Azeri): such text needs no call, and it is nearly every name.
bool AsciiLowerIsExact(std::string_view AText) {
  return std::none_of(AText.begin(), AText.end(), [](char AChar) {
    return static_cast<unsigned char>(AChar) >= 0x80 || AChar == 'I';
  });
}

std::string LocaleLower(std::string_view AText) {
  const std::wstring wide = WideOf(AText);
  if (wide.empty()) return {};
  constexpr DWORD kFlags = LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING;
  const int length = ::LCMapStringEx(LOCALE_NAME_USER_DEFAULT, kFlags, wide.data(),
                                     static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr, 0);
  if (length <= 0) return std::string(AText);
  std::wstring lower(static_cast<size_t>(length), L'\0');
  ::LCMapStringEx(LOCALE_NAME_USER_DEFAULT, kFlags, wide.data(), static_cast<int>(wide.size()),
                  lower.data(), length, nullptr, nullptr, 0);
  return Utf8Of(lower);
}
}  // namespace

TLowerCased::TLowerCased(std::string_view AText) : FText(AText) {
  // The locale's result holds no upper-case ASCII letters, so the comparison stays exact.
  if (!AsciiLowerIsExact(AText)) {
    FLocaleLower = LocaleLower(AText);
    FText = FLocaleLower;
  }
}

}  // namespace dovrin::platform
