// What the process learns from its surroundings: working directory, variables, host name, folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dovrin::platform {

// The process's working directory as an absolute path; "" when it cannot be read.
std::string CurrentDirectory();

// The variable's value (possibly empty) or none when it is not set.
std::optional<std::string> EnvironmentVariable(const std::string& AName);

// The computer's host name; "" when it cannot be read.
std::string HostName();

// APath made absolute against the folder ABase, with ".", ".." and repeated or trailing
// separators taken out by the text alone: links are left as they are.
std::string AbsolutePath(std::string_view APath, std::string_view ABase);

// True when APath names a directory, a link counting as what it points to. Trailing "/" are
// ignored; "" is never a directory.
bool DirectoryExists(std::string_view APath);

}  // namespace dovrin::platform
