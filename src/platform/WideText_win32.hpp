// UTF-8 ↔ UTF-16 at the Windows boundary: the program keeps UTF-8 text, Windows takes UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace dovrin::platform {

// Invalid UTF-8 sequences become U+FFFD, as the Windows conversion does.
std::wstring WideOf(std::string_view AUtf8);
// Unpaired surrogates become U+FFFD.
std::string Utf8Of(std::wstring_view AWide);
// A path for a Windows call: UTF-16 with every "/" turned into "\", in the long-path form
// ("\\?\") when it is too long for the plain one.
std::wstring WidePathOf(std::string_view AUtf8Path);

}  // namespace dovrin::platform
