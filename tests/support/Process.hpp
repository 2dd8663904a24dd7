// A child program for tests: output captured by a reader thread, signals and exit by PID.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dovrin::test {

using namespace std::chrono_literals;

class TProcess {
 public:
  // Starts AArgs[0] (searched in PATH) with the rest as its arguments, standard output and error
  // both captured, NO_COLOR set. Raises std::runtime_error when it cannot be started.
  explicit TProcess(const std::vector<std::string>& AArgs);
  // Kills a child that still runs (SIGKILL) and reaps it.
  ~TProcess();
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  pid_t Pid() const { return FPid; }

  // Everything the child wrote so far.
  std::string Output() const;
  // True as soon as the output holds ASubstring / satisfies APredicate; false after ATimeout.
  bool WaitForOutput(std::string_view ASubstring, std::chrono::milliseconds ATimeout = 20s);
  bool WaitForOutput(const std::function<bool(const std::string&)>& APredicate,
                     std::chrono::milliseconds ATimeout = 20s);
  // True once the child's output streams are closed (it has ended), so Output() is complete.
  bool WaitForOutputEnd(std::chrono::milliseconds ATimeout = 20s);

  // Signals the child by its PID; false once it has been reaped.
  bool SendSignal(int ASignal);
  // The exit code, or 128 + the signal that ended it; nothing if it still runs after ATimeout.
  std::optional<int> WaitExit(std::chrono::milliseconds ATimeout = 20s);

 private:
  void ReadOutput(int AFd);

  pid_t FPid = -1;
  std::optional<int> FExitCode;  // set once reaped; the owning thread only
  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  std::string FOutput;        // guarded by FMutex
  bool FOutputEnded = false;  // guarded by FMutex
  std::thread FReader;
};

struct TRunResult {
  int ExitCode = -1;
  std::string Output;
};

// Runs a command to its end (at most ATimeout, then it is killed) and returns its exit code and
// output.
TRunResult RunCommand(const std::vector<std::string>& AArgs,
                      std::chrono::milliseconds ATimeout = 60s);

}  // namespace dovrin::test
