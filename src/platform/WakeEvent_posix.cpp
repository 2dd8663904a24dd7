// The wake-up flag on POSIX: an eventfd that is written once and never read, so it stays readable.
#include "platform/WakeEvent.hpp"

#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

namespace dovrin::platform {

TWakeEvent::TWakeEvent() : FFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!FFd) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void TWakeEvent::Signal() const {
  const uint64_t one = 1;
  // Non-blocking: a counter already near its limit is readable anyway, so a failed write is
  // harmless.
  [[maybe_unused]] const ssize_t written = ::write(FFd.Get(), &one, sizeof one);
}

}  // namespace dovrin::platform
