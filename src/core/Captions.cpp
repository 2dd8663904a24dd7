// The "%" formatter and the console writer.
#include "core/Captions.hpp"

#include <stdexcept>
#include <vector>

namespace dovrin {

namespace {
void AppendUtf8(std::string& AOut, char32_t ACode) {
  if (ACode < 0x80) {
    AOut += static_cast<char>(ACode);
  } else if (ACode < 0x800) {
    AOut += static_cast<char>(0xC0 | (ACode >> 6));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  } else if (ACode < 0x10000) {
    AOut += static_cast<char>(0xE0 | (ACode >> 12));
    AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  } else {
    AOut += static_cast<char>(0xF0 | (ACode >> 18));
    AOut += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
    AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  }
}
}  // namespace

TPlaceholderArg::TPlaceholderArg(char32_t AChar) { AppendUtf8(FText, AChar); }

TPlaceholderArg::TPlaceholderArg(std::u16string_view AText) {
  for (size_t i = 0; i < AText.size(); ++i) {
    char32_t code = AText[i];
    const bool high = code >= 0xD800 && code <= 0xDBFF;
    if (high && i + 1 < AText.size() && AText[i + 1] >= 0xDC00 && AText[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (AText[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    AppendUtf8(FText, code);
  }
}

RawUtf8 FillPlaceholders(std::string_view AFormat, std::span<const TPlaceholderArg> AArgs) {
  if (AArgs.size() > kMaxPlaceholderArgs)
    throw std::logic_error("FillPlaceholders: more than 31 arguments");
  if (AArgs.size() == 0) return RawUtf8(AFormat);
  RawUtf8 result;
  result.reserve(AFormat.size() + 32);
  auto next = AArgs.begin();
  for (size_t i = 0; i < AFormat.size(); ++i) {
    if (AFormat[i] != '%') {
      result += AFormat[i];
    } else if (next != AArgs.end()) {
      result += (next++)->Text();
    } else {
      result.append(AFormat.substr(i + 1));  // this "%" is dropped, the rest copied as is
      break;
    }
  }
  return result;
}

RawUtf8 FillPlaceholders(std::string_view AFormat, std::initializer_list<TPlaceholderArg> AArgs) {
  return FillPlaceholders(AFormat, std::span<const TPlaceholderArg>(AArgs.begin(), AArgs.size()));
}

void TConsoleWriter::Write(std::string_view AText, int AColour, bool ANoLineFeed, bool ANoColour) {
  if (!FValid) return;
  std::string bytes(AText);
  if (!ANoLineFeed) bytes += "\r\n";
  std::lock_guard guard(FLock);
  if (FProgressOpen && !ANoLineFeed) {
    FOutput.Write("\r\n");
    FProgressOpen = false;
  }
  if (!ANoColour && AColour != FLastColour) {
    FOutput.SetColour(AColour);
    FLastColour = AColour;
  }
  FOutput.Write(bytes);
  if (!ANoColour && FLastColour != ccLightGrey) {
    FOutput.SetColour(ccLightGrey);
    FLastColour = ccLightGrey;
  }
}

void TConsoleWriter::WriteProgress(std::string_view AText) {
  if (!FValid || !FOutput.ShowsRewrites()) return;
  std::string bytes = "\r" + std::string(AText);
  std::lock_guard guard(FLock);
  FOutput.Write(bytes);
  FProgressOpen = true;
}

void TConsoleWriter::EndProgress() {
  if (!FValid) return;
  std::lock_guard guard(FLock);
  if (!FProgressOpen) return;
  FOutput.Write("\r\n");
  FProgressOpen = false;
}

void TConsoleWriter::Play(platform::TSound ASound) {
  if (!FValid) return;
  std::lock_guard guard(FLock);
  FOutput.Play(ASound);
}

RawUtf8 ProgressText(std::string_view ARelPath, int64_t ADone, int64_t ATotal) {
  if (ATotal <= 0) return {};
  const int64_t percent = ADone * 100 / ATotal;
  const int64_t filled = ADone * static_cast<int64_t>(kProgressBarChars) / ATotal;
  std::string bar(kProgressBarChars, '.');
  for (int64_t i = 0; i < filled && i < static_cast<int64_t>(kProgressBarChars); ++i)
    bar[static_cast<size_t>(i)] = '#';
  RawUtf8 text = FillPlaceholders(CapProgress, {ARelPath, bar, percent, '%'});
  if (text.size() < kProgressLineBytes) text.append(kProgressLineBytes - text.size(), ' ');
  return text;
}

TConsoleWriter& Console() {
  static TConsoleWriter writer(platform::TConsoleOutput::ForStdout());
  return writer;
}

void WriteToConsole(std::string_view AText, int AColour, bool ANoLineFeed, bool ANoColour) {
  Console().Write(AText, AColour, ANoLineFeed, ANoColour);
}

void WriteTimedLine(std::string_view ACaption, int AColour,
                    std::initializer_list<TPlaceholderArg> AArgs) {
  std::vector<TPlaceholderArg> args;
  args.reserve(AArgs.size() + 1);
  args.emplace_back(ClockText());
  args.insert(args.end(), AArgs.begin(), AArgs.end());
  WriteToConsole(FillPlaceholders("[%] " + std::string(ACaption), args), AColour);
}

void WriteLine(std::string_view ACaption, int AColour,
               std::initializer_list<TPlaceholderArg> AArgs) {
  WriteToConsole(FillPlaceholders(ACaption, AArgs), AColour);
}

}  // namespace dovrin
