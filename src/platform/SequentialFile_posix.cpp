// Sequential reading of a regular file through open/read, with the read-ahead hint.
#include "platform/SequentialFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dovrin::platform {

TSequentialFile::TSequentialFile(const std::string& APath) {
  // O_NONBLOCK keeps the open of a named pipe from waiting for a writer; it is cleared below.
  TUniqueFd fd(::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return;
  // Only a hint: a larger read-ahead; the read works the same when it is refused.
  (void)::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  FFd = std::move(fd);
}

int64_t TSequentialFile::Read(void* ABuffer, size_t ASize) {
  if (!Valid()) return -1;
  for (;;) {
    const ssize_t count = ::read(FFd.Get(), ABuffer, ASize);
    if (count >= 0) return count;
    if (errno != EINTR) return -1;
  }
}

}  // namespace dovrin::platform
