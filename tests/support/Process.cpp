// Child programs for tests: posix_spawn with a pipe for both output streams, waitpid by PID.
#include "Process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace dovrin::test {

namespace {
// The child's environment: ours with NO_COLOR set, so its lines carry no escape sequences.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::strncmp(*entry, "NO_COLOR=", 9) != 0) environment.emplace_back(*entry);
  environment.emplace_back("NO_COLOR=1");
  return environment;
}

std::vector<char*> PointersTo(std::vector<std::string>& AStrings) {
  std::vector<char*> pointers;
  for (std::string& text : AStrings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Spawns the child with both output streams on the write end of a new pipe; returns its PID and
// the read end.
pid_t Spawn(std::vector<std::string> AArgs, int& AReadFd) {
  if (AArgs.empty()) throw std::runtime_error("no program to start");
  int fds[2];
  // Close-on-exec, so children spawned later by other threads do not hold this pipe open.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> environment = ChildEnvironment();
  std::vector<char*> argv = PointersTo(AArgs);
  std::vector<char*> envp = PointersTo(environment);
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (error != 0) {
    ::close(fds[0]);
    throw std::runtime_error("cannot start " + AArgs[0] + ": " + std::strerror(error));
  }
  AReadFd = fds[0];
  return pid;
}

int ExitCodeOf(int AStatus) {
  if (WIFEXITED(AStatus)) return WEXITSTATUS(AStatus);
  if (WIFSIGNALED(AStatus)) return 128 + WTERMSIG(AStatus);
  return -1;
}
}  // namespace

TProcess::TProcess(const std::vector<std::string>& AArgs) {
  int readFd = -1;
  FPid = Spawn(AArgs, readFd);
  FReader = std::thread([this, readFd] { ReadOutput(readFd); });
}

TProcess::~TProcess() {
  if (!FExitCode) {
    SendSignal(SIGKILL);
    int status = 0;
    while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // The pipe reaches its end once the child is gone.
  if (FReader.joinable()) FReader.join();
}

void TProcess::ReadOutput(int AFd) {
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(AFd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    std::lock_guard guard(FMutex);
    FOutput.append(buffer, static_cast<size_t>(count));
    FChanged.notify_all();
  }
  ::close(AFd);
  std::lock_guard guard(FMutex);
  FOutputEnded = true;
  FChanged.notify_all();
}

std::string TProcess::Output() const {
  std::lock_guard guard(FMutex);
  return FOutput;
}

bool TProcess::WaitForOutput(std::string_view ASubstring, std::chrono::milliseconds ATimeout) {
  return WaitForOutput(
      [ASubstring](const std::string& AOutput) {
        return AOutput.find(ASubstring) != std::string::npos;
      },
      ATimeout);
}

bool TProcess::WaitForOutput(const std::function<bool(const std::string&)>& APredicate,
                             std::chrono::milliseconds ATimeout) {
  std::unique_lock lock(FMutex);
  // Evaluated under the lock on every change; a predicate that fails at the output's end stays
  // false, so there is no point waiting on.
  return FChanged.wait_for(lock, ATimeout, [&] { return APredicate(FOutput) || FOutputEnded; }) &&
         APredicate(FOutput);
}

bool TProcess::WaitForOutputEnd(std::chrono::milliseconds ATimeout) {
  std::unique_lock lock(FMutex);
  return FChanged.wait_for(lock, ATimeout, [&] { return FOutputEnded; });
}

bool TProcess::SendSignal(int ASignal) {
  if (FExitCode) return false;  // the PID may belong to someone else by now
  return ::kill(FPid, ASignal) == 0;
}

std::optional<int> TProcess::WaitExit(std::chrono::milliseconds ATimeout) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  while (!FExitCode) {
    int status = 0;
    const pid_t reaped = ::waitpid(FPid, &status, WNOHANG);
    if (reaped == FPid) {
      FExitCode = ExitCodeOf(status);
      break;
    }
    if (reaped < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  return FExitCode;
}

TRunResult RunCommand(const std::vector<std::string>& AArgs, std::chrono::milliseconds ATimeout) {
  TProcess process(AArgs);
  TRunResult result;
  if (const std::optional<int> code = process.WaitExit(ATimeout)) result.ExitCode = *code;
  process.WaitForOutputEnd(5s);
  result.Output = process.Output();
  return result;
}

}  // namespace dovrin::test
