// Child processes with a lowered inotify watch limit, for tests of the limit's handling.
#include "WatchLimit.hpp"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace dovrin::test {

namespace {

constexpr int kUnsupportedExit = 77;

// The support library stays free of the platform library, so it keeps its own small owner.
class TPipeEnd {
 public:
  explicit TPipeEnd(int AFd) : FFd(AFd) {}
  ~TPipeEnd() { Close(); }
  TPipeEnd(const TPipeEnd&) = delete;
  TPipeEnd& operator=(const TPipeEnd&) = delete;
  int Get() const { return FFd; }
  void Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

 private:
  int FFd;
};

bool WriteProcFile(const char* APath, const std::string& AText) {
  std::ofstream out(APath);
  out << AText;
  out.flush();
  return static_cast<bool>(out);
}

// The child starts in its own user namespace; it maps root there to the parent's ids, which
// a process may do for itself, and then holds the rights to change the namespace's limits.
bool SetUpNamespace(unsigned ALimit, const std::string& AUid, const std::string& AGid) {
  return WriteProcFile("/proc/self/setgroups", "deny") &&
         WriteProcFile("/proc/self/uid_map", "0 " + AUid + " 1\n") &&
         WriteProcFile("/proc/self/gid_map", "0 " + AGid + " 1\n") &&
         WriteProcFile("/proc/sys/user/max_inotify_watches", std::to_string(ALimit));
}

[[noreturn]] void RunChild(unsigned ALimit, const std::string& AUid, const std::string& AGid,
                           const std::function<void()>& ABody, int AOutFd) {
  if (::dup2(AOutFd, STDOUT_FILENO) < 0 || !SetUpNamespace(ALimit, AUid, AGid))
    ::_exit(kUnsupportedExit);
  int code = 0;
  try {
    ABody();
  } catch (...) {
    code = 1;
  }
  std::fflush(stdout);
  ::_exit(code);
}

// fork() then unshare() would be simpler, but unshare refuses a new user namespace to a
// process with several threads, and a sanitizer's helper thread makes every test one. A clone
// with the namespace flag gives the child its namespace from the start instead.
pid_t ForkIntoNewUserNamespace() {
  return static_cast<pid_t>(
      ::syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, nullptr, nullptr, nullptr, 0));
}

}  // namespace

TChildRun RunWithWatchLimit(unsigned ALimit, const std::function<void()>& ABody) {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  TPipeEnd readEnd(ends[0]);
  TPipeEnd writeEnd(ends[1]);
  const std::string uid = std::to_string(::geteuid());
  const std::string gid = std::to_string(::getegid());
  std::fflush(nullptr);  // the child must not write the parent's buffered output again
  const pid_t child = ForkIntoNewUserNamespace();
  if (child < 0) return {};
  if (child == 0) RunChild(ALimit, uid, gid, ABody, writeEnd.Get());
  writeEnd.Close();

  TChildRun run;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(readEnd.Get(), chunk, sizeof(chunk));
    if (got > 0)
      run.Output.append(chunk, static_cast<size_t>(got));
    else if (got == 0 || errno != EINTR)
      break;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.Supported = code != kUnsupportedExit;
  run.ExitCode = code;
  return run;
}

}  // namespace dovrin::test
