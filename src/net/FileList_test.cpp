// The file-list codec against fixed bytes, round trips, and short or malformed input.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

#include "net/Protocol.hpp"

namespace dovrin {
namespace {

// Builds wire bytes field by field, little-endian.
class TWire {
 public:
  template <typename T>
  TWire& Put(T AValue) {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &AValue, sizeof AValue);
    FBytes.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return *this;
  }
  TWire& U16(uint16_t AValue) { return Put(AValue); }
  TWire& U32(uint32_t AValue) { return Put(AValue); }
  TWire& Raw(std::string_view ABytes) {
    FBytes.append(ABytes);
    return *this;
  }
  TWire& Zeros(size_t ACount) {
    FBytes.append(ACount, '\0');
    return *this;
  }
  // One whole entry: length, path, size, time, hash padded with zeros to 64 bytes.
  TWire& Entry(std::string_view APath, int64_t ASize, double ATime, std::string_view AHash = {}) {
    U16(static_cast<uint16_t>(APath.size())).Raw(APath).Put(ASize).Put(ATime).Raw(AHash);
    return Zeros(kSha256FieldBytes - AHash.size());
  }
  const std::string& Bytes() const { return FBytes; }

 private:
  std::string FBytes;
};

const std::string kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

void ExpectSameEntries(const TFileEntries& AActual, const TFileEntries& AExpected) {
  ASSERT_EQ(AActual.size(), AExpected.size());
  for (size_t i = 0; i < AActual.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(AActual[i].RelPath, AExpected[i].RelPath);
    EXPECT_EQ(AActual[i].Size, AExpected[i].Size);
    EXPECT_EQ(std::bit_cast<uint64_t>(AActual[i].ModifiedUtc),
              std::bit_cast<uint64_t>(AExpected[i].ModifiedUtc));
    EXPECT_EQ(AActual[i].Sha256, AExpected[i].Sha256);
  }
}

TEST(FileListCodec, RoundTripKeepsEveryFieldAndTheOrder) {
  const TFileEntries entries = {
      {"", 0, 0.0, ""},
      {std::string(65535, 'p'), std::numeric_limits<int64_t>::max(), 46000.999988425926, kHash},
      {"Ordner/Übersicht – 日本語.txt", 5, 25569.0, ""},
      {"b.txt", -1, -0.0, kHash},
      {"c.bin", 1, std::bit_cast<double>(uint64_t{0x7FF8000000000123}), ""},  // NaN payload
      {"d.bin", 2, std::numeric_limits<double>::denorm_min(), "abc"},
  };
  const std::string encoded = EncodeFileList(entries);
  size_t expectedBytes = 4;
  for (const TFileEntry& entry : entries) expectedBytes += 82 + entry.RelPath.size();
  EXPECT_EQ(encoded.size(), expectedBytes);
  ExpectSameEntries(DecodeFileList(encoded), entries);
}

TEST(FileListCodec, EncodesTheOneEntryExampleByteForByte) {
  const TFileEntries entries = {{"a.txt", 5, 2.5, ""}};
  std::string expected(
      "\x01\x00\x00\x00"
      "\x05\x00"
      "a.txt"
      "\x05\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x04\x40",
      27);
  expected.append(64, '\0');
  ASSERT_EQ(expected.size(), 91u);
  EXPECT_EQ(EncodeFileList(entries), expected);
  ExpectSameEntries(DecodeFileList(expected), entries);
}

TEST(FileListCodec, EmptyListIsFourZeroBytes) {
  EXPECT_EQ(EncodeFileList({}), std::string(4, '\0'));
  EXPECT_TRUE(DecodeFileList(std::string(4, '\0')).empty());
}

TEST(FileListCodec, PathsTooLongForTheLengthFieldAreLeftOut) {
  const TFileEntries entries = {{std::string(65536, 'x'), 1, 1.0, ""}, {"kept", 2, 2.0, ""}};
  ExpectSameEntries(DecodeFileList(EncodeFileList(entries)), {entries[1]});
}

TEST(FileListCodec, ShortAndMalformedInput) {
  const std::string fullEntry = TWire().Entry("a.txt", 5, 2.5, kHash).Bytes();
  const TFileEntry decodedEntry{"a.txt", 5, 2.5, kHash};
  struct Case {
    const char* Name;
    std::string Input;
    TFileEntries Expected;
  };
  const Case cases[] = {
      {"no bytes", "", {}},
      {"one byte", std::string(1, '\x01'), {}},
      {"three bytes", std::string(3, '\x01'), {}},
      {"count 0 ignores what follows", TWire().U32(0).Raw(fullEntry).Bytes(), {}},
      {"extra bytes after the counted entries are ignored",
       TWire().U32(1).Raw(fullEntry).Raw("trailing garbage").Bytes(),
       {decodedEntry}},
      {"a path length past the end stops with that entry empty",
       TWire().U32(2).Raw(fullEntry).U16(1000).Zeros(100).Bytes(),
       {decodedEntry, {}}},
      {"a truncated tail keeps the path just read",
       TWire().U32(1).U16(100).Raw(std::string(100, 'q')).Zeros(10).Bytes(),
       {{std::string(100, 'q'), 0, 0.0, ""}}},
      {"a hash field is trimmed of blanks and control bytes",
       TWire().U32(1).Entry("h", 1, 1.0, " \tab\x01").Bytes(),
       {{"h", 1, 1.0, "ab"}}},
      // A count is bounded by what the input can hold (82 bytes per entry), so count 3 with
      // one entry gives that entry alone rather than two empty ones behind it.
      {"count 3 with one entry", TWire().U32(3).Raw(fullEntry).Bytes(), {decodedEntry}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Name);
    ExpectSameEntries(DecodeFileList(test.Input), test.Expected);
  }
}

TEST(FileListCodec, HugeCountIsBoundedByTheInputSize) {
  for (const size_t inputBytes : {size_t{4}, size_t{85}, size_t{86}, size_t{1000}, size_t{8204}}) {
    const std::string input = TWire().U32(0xFFFFFFFF).Zeros(inputBytes - 4).Bytes();
    // All-zero bytes read as 82-byte entries with empty paths.
    const TFileEntries decoded = DecodeFileList(input);
    EXPECT_EQ(decoded.size(), (inputBytes - 4) / 82) << inputBytes << " bytes";
    for (const TFileEntry& entry : decoded) EXPECT_EQ(entry, TFileEntry{});
  }
}

}  // namespace
}  // namespace dovrin
