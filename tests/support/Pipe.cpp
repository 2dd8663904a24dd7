// Anonymous pipes for tests.
#include "Pipe.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace dovrin::test {

TPipe::TPipe() {
  int ends[2];
  // Close-on-exec, so a child started later cannot hold the write end open and keep ReadToEnd from
  // ever reaching end of file.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  FRead = ends[0];
  FWrite = ends[1];
}

TPipe::~TPipe() {
  CloseWrite();
  ::close(FRead);
}

void TPipe::CloseWrite() {
  if (FWrite >= 0) ::close(FWrite);
  FWrite = -1;
}

std::string TPipe::ReadToEnd() {
  std::string result;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(FRead, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // 0 means every write end is closed; any other error also returns what was read so far.
    if (got <= 0) return result;
    result.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace dovrin::test
