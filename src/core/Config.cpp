// Filling the run's settings from the command line and the environment.
#include "core/Config.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "platform/Environment.hpp"

namespace dovrin {

namespace {
constexpr uint16_t kMaxPort = 65535;
// Digits beyond this stop counting: such a number is out of range whatever follows.
constexpr int64_t kNumberCeiling = int64_t{1} << 40;

int DigitValue(char AChar, int ABase) {
  int value = 99;
  if (AChar >= '0' && AChar <= '9') value = AChar - '0';
  if (AChar >= 'a' && AChar <= 'f') value = AChar - 'a' + 10;
  if (AChar >= 'A' && AChar <= 'F') value = AChar - 'A' + 10;
  return value < ABase ? value : -1;
}

// Blanks, a sign, "$", "x" or "0x" for hexadecimal, then digits and nothing else. None when the
// text is not such a number.
std::optional<int64_t> ReadWholeNumber(std::string_view AText) {
  size_t i = AText.find_first_not_of(" \t");
  if (i == std::string_view::npos) return std::nullopt;
  const bool negative = AText[i] == '-';
  if (AText[i] == '-' || AText[i] == '+') ++i;
  const std::string_view rest = AText.substr(i);
  int base = 10;
  if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X')) {
    base = 16;
    i += 1;
  } else if (rest.starts_with("0x") || rest.starts_with("0X")) {
    base = 16;
    i += 2;
  }
  if (i >= AText.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < AText.size(); ++i) {
    const int digit = DigitValue(AText[i], base);
    if (digit < 0) return std::nullopt;
    value = std::min(value * base + digit, kNumberCeiling);
  }
  return negative ? -value : value;
}

// The port a value names; ADefault when the value is not a number; TFatalError when it is a
// number that no port can hold.
uint16_t ReadPort(const std::optional<std::string>& AValue, uint16_t ADefault,
                  std::string_view AWhich) {
  if (!AValue) return ADefault;
  const std::optional<int64_t> number = ReadWholeNumber(*AValue);
  if (!number) return ADefault;
  if (*number < 0 || *number > kMaxPort)
    throw TFatalError(std::string(AWhich) + " port out of range 0-65535: " + *AValue);
  return static_cast<uint16_t>(*number);
}

// The folder to sync from its option's value; TFatalError when no directory is there.
std::string FolderOf(const std::string& AValue, const std::string& ACurrentDirectory) {
  // An empty value names no folder at all, not the current directory.
  const std::string path = AValue.empty() ? "" : platform::AbsolutePath(AValue, ACurrentDirectory);
  if (!platform::DirectoryExists(path)) throw TFatalError("Folder does not exist: " + path);
  return path;
}

constexpr size_t kMaxHostBytes = 253;
constexpr size_t kMaxLabelBytes = 63;

// Decimal digits only, no sign, no blanks; none when empty or above ACeiling.
std::optional<int64_t> ReadDecimal(std::string_view AText, int64_t ACeiling) {
  if (AText.empty()) return std::nullopt;
  int64_t value = 0;
  for (const char c : AText) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > ACeiling) return std::nullopt;
  }
  return value;
}

std::vector<std::string_view> Labels(std::string_view AHost) {
  std::vector<std::string_view> labels;
  for (size_t start = 0;;) {
    const size_t dot = AHost.find('.', start);
    labels.push_back(AHost.substr(start, dot - start));
    if (dot == std::string_view::npos) return labels;
    start = dot + 1;
  }
}

bool IsDottedIpv4(const std::vector<std::string_view>& ALabels) {
  if (ALabels.size() != 4) return false;
  for (const std::string_view label : ALabels) {
    // A leading zero would read as octal to some resolvers: refused rather than guessed.
    if (label.size() > 1 && label.front() == '0') return false;
    if (!ReadDecimal(label, 255)) return false;
  }
  return true;
}

bool IsHostLabel(std::string_view ALabel) {
  if (ALabel.empty() || ALabel.size() > kMaxLabelBytes) return false;
  if (ALabel.front() == '-' || ALabel.back() == '-') return false;
  for (const char c : ALabel) {
    const bool allowed =
        c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!allowed) return false;
  }
  return true;
}

bool IsValidHost(std::string_view AHost) {
  if (AHost.empty() || AHost.size() > kMaxHostBytes) return false;
  const std::vector<std::string_view> labels = Labels(AHost);
  const bool allNumbers = std::all_of(labels.begin(), labels.end(), [](std::string_view ALabel) {
    return ALabel.find_first_not_of("0123456789") == std::string_view::npos;
  });
  // Numbers alone can only be an address; "10.1" or "300.1.1.1" is a mistake, not a name.
  if (allNumbers) return IsDottedIpv4(labels);
  return std::all_of(labels.begin(), labels.end(), IsHostLabel);
}

std::mt19937 ClockSeededGenerator() {
  const auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  const size_t thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
  // Two threads drawing their first name in the same clock tick still get different seeds.
  std::seed_seq seed{static_cast<uint32_t>(now), static_cast<uint32_t>(now >> 32),
                     static_cast<uint32_t>(thread), static_cast<uint32_t>(thread >> 32)};
  return std::mt19937(seed);
}
}  // namespace

bool IsValidName(const RawUtf8& AName) {
  if (AName.size() > kMaxNameBytes) return false;
  for (const char c : AName) {
    const bool allowed = c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                         (c >= 'a' && c <= 'z');
    if (!allowed) return false;
  }
  return true;
}

std::optional<TPeerAddress> ReadPeerAddress(std::string_view AText, uint16_t ADefaultPort) {
  const size_t colon = AText.find(':');
  const std::string_view host = AText.substr(0, colon);
  if (!IsValidHost(host)) return std::nullopt;
  if (colon == std::string_view::npos) return TPeerAddress{std::string(host), ADefaultPort};
  const std::optional<int64_t> port = ReadDecimal(AText.substr(colon + 1), kMaxPort);
  if (!port || *port == 0) return std::nullopt;
  return TPeerAddress{std::string(host), static_cast<uint16_t>(*port)};
}

RawUtf8 RandomName() {
  // Seeded once per thread: reseeding on every call would repeat names within a clock tick.
  thread_local std::mt19937 generator = ClockSeededGenerator();
  std::uniform_int_distribution<size_t> pick(0, kNameAdjectives.size() - 1);
  const std::string_view adjective = kNameAdjectives[pick(generator)];
  const std::string_view animal = kNameAnimals[pick(generator)];
  return std::string(adjective) + "-" + std::string(animal);
}

void TDovrinConfig::Init(const std::vector<std::string>& AArgs,
                         const TConfigEnvironment& AEnvironment, TSwitchStyle AStyle) {
  const TCommandLine line(AArgs, AStyle);
  *this = TDovrinConfig{};
  Folder = AEnvironment.CurrentDirectory;
  if (const auto folder = line.Value("folder")) Folder = FolderOf(*folder, Folder);
  Name = line.Value("name").value_or("");
  UdpPort = ReadPort(line.Value("udp-port"), kDefaultUdpPort, "UDP");
  TcpPort = ReadPort(line.Value("tcp-port"), kDefaultTcpPort, "TCP");
  if (Name.empty()) {
    const bool usable =
        !AEnvironment.ComputerName.empty() && IsValidName(AEnvironment.ComputerName);
    Name = usable ? AEnvironment.ComputerName : RandomName();
  }
  Sound = line.Flag("sound");
  for (const std::string& value : line.Values("peer")) {
    const std::optional<TPeerAddress> peer = ReadPeerAddress(value, UdpPort);
    if (!peer) throw TFatalError("Bad peer address: " + value);
    Peers.push_back(*peer);
  }
  // A name given on the command line that cannot travel falls back to a random one, not to
  // the computer name.
  if (!IsValidName(Name)) Name = RandomName();
}

void TDovrinConfig::Init(const std::vector<std::string>& AArgs) {
  Init(AArgs, ProcessEnvironment());
}

TConfigEnvironment ProcessEnvironment() {
  TConfigEnvironment environment;
  environment.CurrentDirectory = platform::CurrentDirectory();
  const std::optional<std::string> computer = platform::EnvironmentVariable("COMPUTERNAME");
  environment.ComputerName = computer && !computer->empty() ? *computer : platform::HostName();
  return environment;
}

}  // namespace dovrin
