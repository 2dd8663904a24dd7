// Reading the ignore file and swapping its rules in.
#include "fs/IgnoreFile.hpp"

#include "core/RelPath.hpp"
#include "platform/SequentialFile.hpp"

namespace dovrin {

namespace {
#if defined(_WIN32)
constexpr TIgnoreCase kFileNameCase = TIgnoreCase::FoldAscii;  // names ignore letter case there
#else
constexpr TIgnoreCase kFileNameCase = TIgnoreCase::Exact;
#endif

std::string ReadText(const std::string& APath) {
  platform::TSequentialFile file(APath);
  if (!file.Valid()) return {};
  std::string text;
  char buffer[16384];
  for (int64_t count;
       text.size() < kMaxIgnoreFileBytes && (count = file.Read(buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(count));
  return text;
}
}  // namespace

TIgnoreFile::TIgnoreFile(std::string ARoot)
    : FRoot(std::move(ARoot)),
      FRules(std::make_shared<const TIgnoreRules>(TIgnoreRules::Parse("", nullptr))) {}

std::vector<RawUtf8> TIgnoreFile::Reload() {
  std::vector<RawUtf8> warnings;
  const std::string text = ReadText(LocalPathOf(FRoot, kIgnoreFileName));
  auto rules =
      std::make_shared<const TIgnoreRules>(TIgnoreRules::Parse(text, &warnings, kFileNameCase));
  FRules.Replace(std::move(rules));
  for (RawUtf8& warning : warnings) warning = std::string(kIgnoreFileName) + " " + warning;
  return warnings;
}

}  // namespace dovrin
