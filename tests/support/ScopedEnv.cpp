// Environment variables for tests.
#include "ScopedEnv.hpp"

#include <stdlib.h>
#include <time.h>

namespace dovrin::test {

namespace {
void Apply(const std::string& AName, const std::optional<std::string>& AValue) {
  if (AValue)
    ::setenv(AName.c_str(), AValue->c_str(), 1);
  else
    ::unsetenv(AName.c_str());
  // The C library reads TZ once and caches it; tzset makes local time follow the change.
  ::tzset();
}
}  // namespace

TScopedEnv::TScopedEnv(std::string AName, std::optional<std::string> AValue)
    : FName(std::move(AName)) {
  if (const char* old = ::getenv(FName.c_str())) FSaved = old;
  Apply(FName, AValue);
}

TScopedEnv::~TScopedEnv() { Apply(FName, FSaved); }

}  // namespace dovrin::test
