// The wake-up flag on Windows: a manual-reset event that is set once and never reset.
#include <windows.h>

#include <system_error>

#include "platform/WakeEvent.hpp"

namespace dovrin::platform {

TWakeEvent::TWakeEvent() : FFd(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!FFd)
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "CreateEventW");
}

void TWakeEvent::Signal() const { ::SetEvent(FFd.Get()); }

}  // namespace dovrin::platform
