// Anonymous pipes for tests on Windows: C runtime descriptors over a pipe's two handles.
#include "support/Pipe.hpp"

#include <fcntl.h>
#include <io.h>

#include <stdexcept>

namespace dovrin::test {

TPipe::TPipe() {
  int ends[2];
  if (::_pipe(ends, 65536, _O_BINARY | _O_NOINHERIT) != 0) throw std::runtime_error("_pipe failed");
  FRead = ends[0];
  FWrite = ends[1];
}

TPipe::~TPipe() {
  CloseWrite();
  ::_close(FRead);
}

void TPipe::CloseWrite() {
  if (FWrite >= 0) ::_close(FWrite);
  FWrite = -1;
}

std::string TPipe::ReadToEnd() {
  std::string result;
  char buffer[4096];
  for (;;) {
    const int got = ::_read(FRead, buffer, sizeof buffer);
    if (got <= 0) return result;
    result.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace dovrin::test
