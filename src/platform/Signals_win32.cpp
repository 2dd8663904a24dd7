// Stop requests on Windows: the console's control events (Ctrl+C, Ctrl+Break, close, log-off,
// shut-down) through SetConsoleCtrlHandler.
#include <windows.h>

#include <mutex>

#include "platform/Signals.hpp"

namespace dovrin::platform {

namespace {
constexpr UINT kControlCExitCode = 0xC000013A;  // STATUS_CONTROL_C_EXIT, the default's code

// Windows calls the handler without a context argument, so the one listener of the process is
// found here. The lock also keeps a listener from going away while its callback runs.
struct TActiveListener {
  std::mutex Lock;
  const std::function<void(int)>* OnSignal = nullptr;
};

TActiveListener& Active() {
  static TActiveListener active;
  return active;
}

// Runs on a thread that the system starts for the event. Returning TRUE keeps the default
// (ending the process) away; after a close, log-off or shut-down event the system ends the
// process anyway once the handler returns, so the stop has run by then.
BOOL WINAPI OnControlEvent(DWORD AEvent) {
  TActiveListener& active = Active();
  std::lock_guard guard(active.Lock);
  if (active.OnSignal == nullptr) return FALSE;
  (*active.OnSignal)(static_cast<int>(AEvent));
  return TRUE;
}
}  // namespace

void BlockStopSignals() {
  // A parent may have started us with Ctrl+C ignored; until the listener exists, a control
  // event ends the process, as the default does.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
}

void TerminateBySignal(int) { ::ExitProcess(kControlCExitCode); }

struct TStopSignalListener::TImpl {
  std::function<void(int)> OnSignal;
};

TStopSignalListener::TStopSignalListener(std::function<void(int)> AOnSignal)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->OnSignal = std::move(AOnSignal);
  {
    std::lock_guard guard(Active().Lock);
    Active().OnSignal = &FImpl->OnSignal;
  }
  ::SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

TStopSignalListener::~TStopSignalListener() {
  ::SetConsoleCtrlHandler(OnControlEvent, FALSE);
  std::lock_guard guard(Active().Lock);  // waits for a callback that is running
  if (Active().OnSignal == &FImpl->OnSignal) Active().OnSignal = nullptr;
}

}  // namespace dovrin::platform
