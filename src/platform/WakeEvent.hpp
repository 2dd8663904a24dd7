// A wake-up flag that a blocking wait can watch beside its socket: set once, stays set.
#pragma once

#include "platform/NativeHandles.hpp"

namespace dovrin::platform {

class TWakeEvent {
 public:
  TWakeEvent();  // raises std::system_error when the event cannot be made
  TWakeEvent(const TWakeEvent&) = delete;
  TWakeEvent& operator=(const TWakeEvent&) = delete;
  TWakeEvent(TWakeEvent&&) noexcept = default;
  TWakeEvent& operator=(TWakeEvent&&) noexcept = default;

  // Wakes every present and future wait on the event; callable from any thread, any number of
  // times.
  void Signal() const;
  // The descriptor that becomes readable once Signal has been called (on Windows the event
  // HANDLE that becomes signalled).
  auto Fd() const { return FFd.Get(); }

 private:
  TUniqueEvent FFd;
};

}  // namespace dovrin::platform
