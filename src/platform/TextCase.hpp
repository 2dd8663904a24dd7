// Letter case of names as the user's system sees it, for the few names the program leaves out.
#pragma once

#include <string>
#include <string_view>

namespace dovrin::platform {

// A name lower-cased once as the user's locale does it, then compared with lower-case ASCII
// literals. Windows lower-cases with the locale's linguistic rules (so "DOVRİN.EXE" equals
// "dovrin.exe", and under a Turkish locale "DOVRIN.EXE" does not); elsewhere only the ASCII
// letters are lower-cased. Holds a view of AText: it must outlive this object.
class TLowerCased {
 public:
  explicit TLowerCased(std::string_view AText);
  TLowerCased(const TLowerCased&) = delete;
  TLowerCased& operator=(const TLowerCased&) = delete;

  bool Equals(std::string_view ALower) const {
    return FText.size() == ALower.size() && EndsWith(ALower);
  }
  bool EndsWith(std::string_view ALower) const {
    if (FText.size() < ALower.size()) return false;
    const std::string_view tail = FText.substr(FText.size() - ALower.size());
    for (size_t i = 0; i < tail.size(); ++i) {
      const char c = tail[i];
      if (((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c) != ALower[i]) return false;
    }
    return true;
  }

 private:
  std::string FLocaleLower;  // the locale's copy, where ASCII lower-casing would not be exact
  std::string_view FText;    // the text compared: its ASCII letters are lower-cased on the way
};

}  // namespace dovrin::platform
