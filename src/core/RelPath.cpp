// Relative path rules.
#include "core/RelPath.hpp"

namespace dovrin {

bool SameRelPath(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (((static_cast<unsigned char>(A[i]) ^ static_cast<unsigned char>(B[i])) & 0xDF) != 0)
      return false;
  return true;
}

std::string FoldedPathKey(std::string_view ARelPath) {
  std::string key(ARelPath);
  for (char& c : key) c = static_cast<char>(static_cast<unsigned char>(c) & 0xDF);
  return key;
}

bool ContainsDotDot(std::string_view APath) { return APath.find("..") != std::string_view::npos; }

bool IsSafeRelPath(std::string_view APath) {
  if (APath.empty() || ContainsDotDot(APath)) return false;
  if (APath.front() == '/') return false;
  if (APath.find('\0') != std::string_view::npos) return false;
  if (APath.find("//") != std::string_view::npos || APath.back() == '/') return false;
  return true;
}

std::string LocalPathOf(std::string_view ARoot, std::string_view ARelPath) {
  std::string result(ARoot);
  if (result.empty() || result.back() != '/') result += '/';
  result += ARelPath;
  return result;
}

}  // namespace dovrin
