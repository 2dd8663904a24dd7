// Micro benchmarks of the ignore rules: one path against a realistic set of 50 rules.
//
// Build and run (release build):
//   cmake --preset release && cmake --build --preset release --target IgnoreRules_bench -j2
//   ./build/release/IgnoreRules_bench
// BM_IsIgnored asks about the path and each folder above it (what a change report needs);
// BM_IsIgnoredItself about the path alone (what a walk that skips ignored folders needs);
// BM_Parse compiles the 50 lines. items/s = paths (or rule sets) per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fs/IgnoreRules.hpp"

namespace {

using dovrin::TIgnoreRules;

// Fifty lines of the kinds people write: names, extensions, anchored folders, "**" forms,
// classes and re-inclusions.
const char* const kRules = R"(# build output
*.o
*.obj
*.a
*.so
*.dll
*.exe
*.pyc
*.class
*.log
*.tmp
*.swp
*~
.DS_Store
Thumbs.db
desktop.ini
/build/
/dist/
/out/
node_modules/
__pycache__/
.cache/
.venv/
target/
bin/
obj/
**/coverage/**
**/.idea
**/.vscode
docs/**/*.pdf
logs/**/archive/
*.[oa]
*.sw[a-p]
[Bb]ackup*/
report-[0-9][0-9][0-9][0-9].csv
photos/**/*.RAW
video/*.mov
/secrets.txt
private/
tmp-*
*.bak
*.orig
*.rej
core
core.[0-9]*
!keep.log
!important/*.log
!/build/README.md
music/**/cache/
*.part
*.dmp
)";

const std::vector<std::string> kPaths = {
    "notes.txt",
    "src/app/main.cpp",
    "src/app/main.o",
    "docs/manual/chapter1/figures/plot.pdf",
    "photos/2024/summer/beach/IMG_0042.jpg",
    "projects/dovrin/src/net/Protocol.cpp",
    "music/artist/album/cache/cover.jpg",
    "a/b/c/d/e/f/g/h/readme.md",
};

void BM_IsIgnored(benchmark::State& AState) {
  const TIgnoreRules rules = TIgnoreRules::Parse(kRules, nullptr);
  size_t ignored = 0;
  for (auto _ : AState)
    for (const std::string& path : kPaths) ignored += rules.IsIgnored(path, false);
  benchmark::DoNotOptimize(ignored);
  AState.SetItemsProcessed(static_cast<int64_t>(AState.iterations() * kPaths.size()));
  AState.counters["rules"] = static_cast<double>(rules.Count());
}
BENCHMARK(BM_IsIgnored);

void BM_IsIgnoredItself(benchmark::State& AState) {
  const TIgnoreRules rules = TIgnoreRules::Parse(kRules, nullptr);
  size_t ignored = 0;
  for (auto _ : AState)
    for (const std::string& path : kPaths) ignored += rules.IsIgnoredItself(path, false);
  benchmark::DoNotOptimize(ignored);
  AState.SetItemsProcessed(static_cast<int64_t>(AState.iterations() * kPaths.size()));
}
BENCHMARK(BM_IsIgnoredItself);

void BM_Parse(benchmark::State& AState) {
  for (auto _ : AState) benchmark::DoNotOptimize(TIgnoreRules::Parse(kRules, nullptr));
  AState.SetItemsProcessed(static_cast<int64_t>(AState.iterations()));
}
BENCHMARK(BM_Parse);

}  // namespace

BENCHMARK_MAIN();
