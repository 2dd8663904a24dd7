// A regular file opened for reading front to back, for hashing its content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/UniqueFd.hpp"

namespace dovrin::platform {

class TSequentialFile {
 public:
  // Opens APath for reading and tells the system the reads will be sequential. !Valid() when
  // it is missing, unreadable, or not a regular file (a folder, device, pipe or socket).
  explicit TSequentialFile(const std::string& APath);

  bool Valid() const { return FFd.Valid(); }
  // Reads up to ASize bytes: the count read, 0 at the end of the file, -1 on an error.
  int64_t Read(void* ABuffer, size_t ASize);

 private:
  TUniqueFd FFd;
};

}  // namespace dovrin::platform
