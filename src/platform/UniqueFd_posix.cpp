// Closing half of TUniqueFd, kept here so the header stays free of system headers.
#include "platform/UniqueFd.hpp"

#include <unistd.h>

namespace dovrin::platform {

void TUniqueFd::Reset(int AFd) {
  if (FFd >= 0) ::close(FFd);
  FFd = AFd;
}

}  // namespace dovrin::platform
