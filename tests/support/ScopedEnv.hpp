// Sets or removes one environment variable for the length of a test, then restores it.
#pragma once

#include <optional>
#include <string>

namespace dovrin::test {

class TScopedEnv {
 public:
  // AValue none removes the variable.
  TScopedEnv(std::string AName, std::optional<std::string> AValue);
  ~TScopedEnv();
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  std::string FName;
  std::optional<std::string> FSaved;
};

}  // namespace dovrin::test
