// Conversion of a POSIX stat record, shared by the posix files that query file status.
#pragma once

#include <sys/stat.h>

#include "platform/FileStatus.hpp"

namespace dovrin::platform {

TFileStatus StatusFromStat(const struct stat& AStat);

}  // namespace dovrin::platform
