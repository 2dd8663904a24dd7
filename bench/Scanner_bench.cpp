// Micro benchmarks of the folder scan and the content digest over generated files.
//
// Build and run (release build; the files are made below $TMPDIR and removed afterwards):
//   cmake --preset release && cmake --build --preset release --target Scanner_bench -j2
//   ./build/release/Scanner_bench                       # all
//   ./build/release/Scanner_bench --benchmark_filter=Scan
// BM_ScanFolder/F/N scans F folders of N empty files each (items/s = files listed per second);
// BM_ComputeFileSha256/S hashes a file of S bytes from the page cache (bytes/s = throughput).
#include <benchmark/benchmark.h>

#include "BenchDir.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "fs/Scanner.hpp"

namespace {

namespace fs = std::filesystem;

using dovrin::bench::TBenchDir;

void WriteFile(const fs::path& APath, size_t ASize) {
  std::ofstream out(APath, std::ios::binary);
  const std::string chunk(65536, 'x');
  for (size_t left = ASize; left > 0; left -= std::min(left, chunk.size()))
    out.write(chunk.data(), static_cast<std::streamsize>(std::min(left, chunk.size())));
}

void BM_ScanFolder(benchmark::State& AState) {
  const auto folders = AState.range(0);
  const auto filesPerFolder = AState.range(1);
  TBenchDir dir;
  for (int64_t f = 0; f < folders; ++f) {
    const fs::path folder = dir.Path() / ("folder" + std::to_string(f));
    fs::create_directories(folder);
    for (int64_t n = 0; n < filesPerFolder; ++n)
      WriteFile(folder / ("file" + std::to_string(n)), 0);
  }
  dovrin::TFileEntries entries;
  for (auto _ : AState) {
    dovrin::ScanFolder(dir.Path().string(), entries);
    benchmark::DoNotOptimize(entries.data());
  }
  if (static_cast<int64_t>(entries.size()) != folders * filesPerFolder)
    AState.SkipWithError("the scan missed files");
  AState.SetItemsProcessed(AState.iterations() * folders * filesPerFolder);
}
BENCHMARK(BM_ScanFolder)->Args({10, 100})->Args({100, 100})->Unit(benchmark::kMillisecond);

void BM_ComputeFileSha256(benchmark::State& AState) {
  const auto size = static_cast<size_t>(AState.range(0));
  TBenchDir dir;
  const fs::path file = dir.Path() / "data.bin";
  WriteFile(file, size);
  for (auto _ : AState) {
    const dovrin::RawUtf8 digest = dovrin::ComputeFileSha256(file.string());
    if (digest.empty()) AState.SkipWithError("the file could not be hashed");
    benchmark::DoNotOptimize(digest.data());
  }
  AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_ComputeFileSha256)
    ->Arg(4096)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
