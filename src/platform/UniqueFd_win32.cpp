// Closing half of TUniqueFd on Windows, where the descriptor is a C runtime one over a HANDLE.
#include <io.h>

#include "platform/UniqueFd.hpp"

namespace dovrin::platform {

void TUniqueFd::Reset(int AFd) {
  if (FFd >= 0) ::_close(FFd);  // also closes the HANDLE beneath
  FFd = AFd;
}

}  // namespace dovrin::platform
