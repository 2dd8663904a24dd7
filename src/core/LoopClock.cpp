// The real monotonic clock of the event loop.
#include "core/LoopClock.hpp"

#include "platform/Clock.hpp"

namespace dovrin {

uint64_t TSteadyClock::NowMs() const { return platform::TickCount64(); }

}  // namespace dovrin
