// Runs test code in a child process whose inotify watch limit is lowered, without touching the
// machine's own limit: the child gets a user namespace of its own, and the limit is per namespace.
#pragma once

#include <functional>
#include <string>

namespace dovrin::test {

struct TChildRun {
  bool Supported = false;  // false: this system gives no user namespaces; nothing was run
  int ExitCode = -1;       // 0 when ABody returned; 1 when it threw; -1 when the child crashed
  std::string Output;      // everything the child wrote to its standard output
};

// Forks a child into a new user namespace (mapped to the caller's ids); the child sets the inotify
// watch limit to ALimit, runs ABody with its standard output sent to the parent, and exits.
// Call it while the test process runs no other threads.
TChildRun RunWithWatchLimit(unsigned ALimit, const std::function<void()>& ABody);

}  // namespace dovrin::test
