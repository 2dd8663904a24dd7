// Letter case of names as the user's system sees it, for the few names the program leaves out.
#pragma once

#include <algorithm>
#include <string_view>

namespace dovrin::platform {

enum class TCaseMatch { Whole, Ending };

// Whether AText (UTF-8), lower-cased as the user's locale does it, equals (Whole) or ends with
// (Ending) ALower, which is lower-case ASCII. Windows lower-cases with the locale's linguistic
// rules (so "DOVRİN.EXE" matches "dovrin.exe", and under a Turkish locale "DOVRIN.EXE" does
// not); elsewhere only the ASCII letters are lower-cased.
bool MatchesLowerCased(std::string_view AText, std::string_view ALower, TCaseMatch AMatch);

// The same with only the ASCII letters of AText lower-cased: the backends' common part.
inline bool MatchesAsciiLowerCased(std::string_view AText, std::string_view ALower,
                                   TCaseMatch AMatch) {
  if (AText.size() < ALower.size() || (AMatch == TCaseMatch::Whole && AText.size() != ALower.size()))
    return false;
  const std::string_view compared = AText.substr(AText.size() - ALower.size());
  return std::equal(compared.begin(), compared.end(), ALower.begin(), [](char A, char B) {
    return ((A >= 'A' && A <= 'Z') ? static_cast<char>(A - 'A' + 'a') : A) == B;
  });
}

}  // namespace dovrin::platform
