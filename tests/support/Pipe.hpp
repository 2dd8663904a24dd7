// An anonymous pipe for tests that check the exact bytes a writer produces.
#pragma once

#include <string>

namespace dovrin::test {

class TPipe {
 public:
  TPipe();  // throws std::runtime_error when no pipe can be made
  ~TPipe();
  TPipe(const TPipe&) = delete;
  TPipe& operator=(const TPipe&) = delete;

  int WriteFd() const { return FWrite; }
  void CloseWrite();
  // Every byte until the write end is closed; call CloseWrite first or from another thread.
  std::string ReadToEnd();

 private:
  int FRead = -1;
  int FWrite = -1;
};

}  // namespace dovrin::test
