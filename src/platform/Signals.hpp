// Stop requests from outside: SIGINT, SIGTERM and SIGHUP (terminal closed) on a thread of their
// own.
#pragma once

#include <functional>
#include <memory>

namespace dovrin::platform {

// Holds the stop signals back in the calling thread and every thread it starts afterwards, so
// that only the listener sees them. Call first in main, before any thread exists. Also makes a
// write to a closed pipe or socket fail with an error instead of ending the process.
void BlockStopSignals();

// Ends the process the way the signal's default action would (as if it had never been caught).
[[noreturn]] void TerminateBySignal(int ASignal);

// Waits for stop signals on its own thread and calls AOnSignal(signal number) there; never in
// an asynchronous signal handler, so the callback may lock and join. Stops in its destructor.
class TStopSignalListener {
 public:
  explicit TStopSignalListener(std::function<void(int ASignal)> AOnSignal);
  ~TStopSignalListener();
  TStopSignalListener(const TStopSignalListener&) = delete;
  TStopSignalListener& operator=(const TStopSignalListener&) = delete;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace dovrin::platform
