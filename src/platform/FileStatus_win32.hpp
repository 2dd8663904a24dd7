// Status through an open handle, shared by the win32 files that follow links or identify folders.
#pragma once

#include <optional>
#include <string>

#include "platform/FileStatus.hpp"

namespace dovrin::platform {

// Status of APath's final target (links followed), with its identity; nullopt when it cannot
// be opened (missing, a broken link, access denied).
std::optional<TFileStatus> StatusThroughHandle(const std::wstring& APath);

}  // namespace dovrin::platform
