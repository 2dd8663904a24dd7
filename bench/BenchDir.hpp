// A fresh folder under the temporary folder for a benchmark, removed with its content at the end.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace dovrin::bench {

class TBenchDir {
 public:
  TBenchDir() {
    std::random_device random;
    FPath = std::filesystem::temp_directory_path() / ("dovrin-bench-" + std::to_string(random()));
    std::filesystem::create_directories(FPath);
  }
  ~TBenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TBenchDir(const TBenchDir&) = delete;
  TBenchDir& operator=(const TBenchDir&) = delete;

  const std::filesystem::path& Path() const { return FPath; }

 private:
  std::filesystem::path FPath;
};

}  // namespace dovrin::bench
