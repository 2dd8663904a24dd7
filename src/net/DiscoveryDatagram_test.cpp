// The discovery datagram: golden bytes, round trip and the malformed inputs the parser refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "net/Protocol.hpp"

namespace dovrin {
namespace {

using TBytes = std::vector<uint8_t>;

TBytes BytesOf(const std::string& AText) { return TBytes(AText.begin(), AText.end()); }

// A valid header for kind 1, time 1.5, port 0x1234, followed by AName's length and bytes.
TBytes ValidDatagram(const std::string& AName) {
  return BytesOf(BuildDiscoveryDatagramAt(dkAnnounce, 1.5, 0x1234, AName));
}

bool Parse(const TBytes& ABytes, TDiscoveryDatagram& AOut) {
  return ParseDiscoveryDatagram(ABytes.data(), static_cast<int32_t>(ABytes.size()), AOut);
}

TEST(DiscoveryDatagram, LayoutIsByteExact) {
  const TDateTime time = 45678.25;  // 2025-01-21 06:00 UTC
  const TBytes bytes = BytesOf(BuildDiscoveryDatagramAt(dkReply, time, 7732, "calm-wren"));
  ASSERT_EQ(bytes.size(), 16u + 9u);
  const TBytes head(bytes.begin(), bytes.begin() + 5);
  EXPECT_EQ(head, (TBytes{0x44, 0x56, 0x52, 0x4E, 0x02}));  // "DVRN", kind 2
  // The raw IEEE 754 double, little-endian.
  EXPECT_EQ(TBytes(bytes.begin() + 5, bytes.begin() + 13),
            (TBytes{0x00, 0x00, 0x00, 0x00, 0xC8, 0x4D, 0xE6, 0x40}));
  EXPECT_EQ(bytes[13], 0x34);  // port 7732 little-endian, not network order
  EXPECT_EQ(bytes[14], 0x1E);
  EXPECT_EQ(bytes[15], 9);
  EXPECT_EQ(std::string(bytes.begin() + 16, bytes.end()), "calm-wren");
}

TEST(DiscoveryDatagram, EmptyNameGivesSixteenBytes) {
  const std::string datagram = BuildDiscoveryDatagram(dkGoodbye, 1, "");
  ASSERT_EQ(datagram.size(), 16u);
  EXPECT_EQ(datagram[4], 3);
  EXPECT_EQ(datagram[15], 0);
  TDiscoveryDatagram parsed;
  EXPECT_TRUE(Parse(BytesOf(datagram), parsed));
  EXPECT_EQ(parsed.Name, "");
}

TEST(DiscoveryDatagram, RoundTripKeepsEveryField) {
  for (TDiscoveryKind kind : {dkAnnounce, dkReply, dkGoodbye}) {
    const TDateTime before = UtcNow();
    const std::string datagram = BuildDiscoveryDatagram(kind, 40001, "bold-fox");
    const TDateTime after = UtcNow();
    TDiscoveryDatagram parsed;
    ASSERT_TRUE(Parse(BytesOf(datagram), parsed));
    EXPECT_EQ(parsed.Kind, kind);
    EXPECT_EQ(parsed.TcpPort, 40001);
    EXPECT_EQ(parsed.Name, "bold-fox");
    // The builder read the clock itself, between the two readings here.
    EXPECT_GE(parsed.UtcTime, before);
    EXPECT_LE(parsed.UtcTime, after);
  }
}

TEST(DiscoveryDatagram, ParseRefusesMalformedInput) {
  const TBytes ten = ValidDatagram("0123456789");  // 26 bytes
  auto withByte = [](TBytes ABytes, size_t AOffset, uint8_t AValue) {
    ABytes[AOffset] = AValue;
    return ABytes;
  };
  auto cut = [](const TBytes& ABytes, size_t ASize) {
    TBytes out(ABytes.begin(), ABytes.begin() + static_cast<std::ptrdiff_t>(ASize));
    return out;
  };
  TBytes padded = ten;
  padded.resize(40, 0xEE);
  TBytes reversedMagic = ten;
  std::memcpy(reversedMagic.data(), "\x4E\x52\x56\x44", 4);
  const TBytes badUtf8 = ValidDatagram("\xFF\xC3(");

  struct Case {
    const char* What;
    TBytes Bytes;
    bool Valid;
    std::string Name;
  } cases[] = {
      {"15 bytes", cut(ValidDatagram(""), 15), false, ""},
      {"16 bytes, empty name", ValidDatagram(""), true, ""},
      {"wrong magic", withByte(ten, 0, 'X'), false, ""},
      {"magic in the other byte order", reversedMagic, false, ""},
      {"kind 0", withByte(ten, 4, 0), false, ""},
      {"kind 4", withByte(ten, 4, 4), false, ""},
      {"kind 255", withByte(ten, 4, 255), false, ""},
      {"name length 10, 25 bytes", cut(ten, 25), false, ""},
      {"name length 10, 26 bytes", ten, true, "0123456789"},
      {"name length 10, 40 bytes: trailing ignored", padded, true, "0123456789"},
      {"name length 255, 16 bytes", withByte(ValidDatagram(""), 15, 255), false, ""},
      {"name bytes that are not UTF-8", badUtf8, true, "\xFF\xC3("},
  };
  for (const Case& c : cases) {
    TDiscoveryDatagram parsed;
    parsed.Name = "left over from before";
    EXPECT_EQ(Parse(c.Bytes, parsed), c.Valid) << c.What;
    EXPECT_EQ(parsed.Name, c.Name) << c.What;
    if (c.Valid) {
      EXPECT_EQ(parsed.Kind, dkAnnounce) << c.What;
      EXPECT_EQ(parsed.UtcTime, 1.5) << c.What;
      EXPECT_EQ(parsed.TcpPort, 0x1234) << c.What;
    }
  }
}

TEST(DiscoveryDatagram, ParseNeverReadsPastTheCount) {
  // A buffer whose bytes beyond the count would make a valid name: the count must be honoured.
  const TBytes full = ValidDatagram("abcd");
  for (int32_t count : {-1, 0, 15, 19}) {
    TDiscoveryDatagram parsed;
    EXPECT_FALSE(ParseDiscoveryDatagram(full.data(), count, parsed)) << count;
  }
}

TEST(DiscoveryDatagram, TimeAndPortAreTakenAsTheyCome) {
  for (TDateTime time : {0.0, -1.0, std::nan("")}) {
    TDiscoveryDatagram parsed;
    ASSERT_TRUE(Parse(BytesOf(BuildDiscoveryDatagramAt(dkReply, time, 0, "x")), parsed));
    EXPECT_EQ(parsed.TcpPort, 0);
    EXPECT_TRUE(parsed.UtcTime == time || (std::isnan(time) && std::isnan(parsed.UtcTime)));
  }
}

}  // namespace
}  // namespace dovrin
