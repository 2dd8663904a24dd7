// Relative paths: the matching rule, the safety test for paths from outside, and the local path.
#pragma once

#include <string>
#include <string_view>

#include "core/Types.hpp"

namespace dovrin {

// Same byte length and every byte pair equal once bit 0x20 is cleared: ASCII letters match
// regardless of case. A byte rule, not Unicode case folding.
bool SameRelPath(std::string_view A, std::string_view B);

// The key under which paths that match by SameRelPath are equal: every byte with bit 0x20
// cleared. Lets a hash table stand in for a linear search with SameRelPath.
std::string FoldedPathKey(std::string_view ARelPath);

// True when the text holds two consecutive dots anywhere ("a/../b", but also "notes..txt").
bool ContainsDotDot(std::string_view APath);

// A relative path from a peer or a change report may be used on disk only when this holds:
// not empty, no "..", not absolute, no NUL byte, no empty component ("a//b", trailing "/").
bool IsSafeRelPath(std::string_view APath);

// The folder, one "/" unless it already ends with one, then the relative path.
std::string LocalPathOf(std::string_view ARoot, std::string_view ARelPath);

}  // namespace dovrin
