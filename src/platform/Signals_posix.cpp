// Stop signals through signalfd, read by a listener thread that an eventfd wakes for shutdown.
#include "platform/Signals.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "platform/UniqueFd.hpp"

namespace dovrin::platform {

namespace {
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}
}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

void TerminateBySignal(int ASignal) {
  ::signal(ASignal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, ASignal);
  ::kill(::getpid(), ASignal);  // pending for the process; unblocking here delivers it
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::_exit(128 + ASignal);  // only if the default action did not end the process
}

struct TStopSignalListener::TImpl {
  std::function<void(int)> OnSignal;
  TUniqueFd SignalFd;
  TUniqueFd WakeFd{::eventfd(0, EFD_CLOEXEC)};
  std::thread Thread;

  void Listen() {
    pollfd fds[2] = {{SignalFd.Get(), POLLIN, 0}, {WakeFd.Get(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      signalfd_siginfo info{};
      if (::read(SignalFd.Get(), &info, sizeof info) == sizeof info)
        OnSignal(static_cast<int>(info.ssi_signo));
    }
  }
};

TStopSignalListener::TStopSignalListener(std::function<void(int)> AOnSignal)
    : FImpl(std::make_unique<TImpl>()) {
  const sigset_t set = StopSignals();
  FImpl->OnSignal = std::move(AOnSignal);
  FImpl->SignalFd.Reset(::signalfd(-1, &set, SFD_CLOEXEC));
  FImpl->Thread = std::thread([impl = FImpl.get()] { impl->Listen(); });
}

TStopSignalListener::~TStopSignalListener() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(FImpl->WakeFd.Get(), &one, sizeof one);
  FImpl->Thread.join();
}

}  // namespace dovrin::platform
