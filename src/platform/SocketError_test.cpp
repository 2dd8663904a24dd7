// Socket errors on POSIX: the kinds the warnings tell apart and the system's own words.
#include "platform/SocketError.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

namespace dovrin::platform {
namespace {

TEST(SocketError, SortsCodesIntoKindsAndKeepsTheSystemText) {
  struct Case {
    int Code;
    TSocketErrorKind Kind;
  };
  const Case cases[] = {
      {0, TSocketErrorKind::None},
      {EADDRINUSE, TSocketErrorKind::InUse},
      {EACCES, TSocketErrorKind::NotPermitted},
      {EPERM, TSocketErrorKind::NotPermitted},
      {EADDRNOTAVAIL, TSocketErrorKind::Other},
      {EMFILE, TSocketErrorKind::Other},
  };
  for (const Case& c : cases) {
    const TSocketError error = SocketErrorOf(c.Code);
    EXPECT_EQ(error.Kind, c.Kind) << c.Code;
    EXPECT_EQ(error.Failed(), c.Code != 0) << c.Code;
    EXPECT_EQ(error.SystemText, c.Code == 0 ? "" : ::strerror(c.Code)) << c.Code;
  }
  errno = EADDRINUSE;
  EXPECT_EQ(LastSocketError().Kind, TSocketErrorKind::InUse);
}

}  // namespace
}  // namespace dovrin::platform
