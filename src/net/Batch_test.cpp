// The list-since and several-files codecs against fixed bytes, refusals and round trips.
#include "net/Batch.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace dovrin {
namespace {

std::span<const uint8_t> BytesOf(std::string_view AText) {
  return {reinterpret_cast<const uint8_t*>(AText.data()), AText.size()};
}

// Builds wire bytes field by field, little-endian.
class TWire {
 public:
  template <typename T>
  TWire& Put(T AValue) {
    for (size_t i = 0; i < sizeof(T); ++i)
      FBytes += static_cast<char>((static_cast<std::make_unsigned_t<T>>(AValue) >> (8 * i)) & 0xFF);
    return *this;
  }
  TWire& U8(uint8_t AValue) { return Put(AValue); }
  TWire& U16(uint16_t AValue) { return Put(AValue); }
  TWire& U32(uint32_t AValue) { return Put(AValue); }
  TWire& U64(uint64_t AValue) { return Put(AValue); }
  TWire& Raw(std::string_view ABytes) {
    FBytes.append(ABytes);
    return *this;
  }
  TWire& Path(std::string_view APath) {
    return U16(static_cast<uint16_t>(APath.size())).Raw(APath);
  }
  TWire& Block(const TFileEntries& AEntries) {
    const std::string block = EncodeFileList(AEntries);
    return U32(static_cast<uint32_t>(block.size())).Raw(block);
  }
  operator std::string() const { return FBytes; }

 private:
  std::string FBytes;
};

const TFileEntry kA = {"a.txt", 5, 45000.5, std::string(64, 'a')};
const TFileEntry kB = {"d/b.bin", 0, 45001.0, ""};
const TFileEntry kC = {"c.md", 7, 45002.25, ""};

TEST(ListSinceRequest, GoldenBytesAndRefusals) {
  // Command 5, run id 0x0102030405060708, generation 9, little-endian.
  const std::string golden("\x05\x08\x07\x06\x05\x04\x03\x02\x01\x09\0\0\0\0\0\0\0", 17);
  const TListSinceRequest request{0x0102030405060708, 9};
  EXPECT_EQ(EncodeListSinceRequest(request), golden);
  struct Case {
    const char* What;
    std::string Bytes;
    std::optional<TListSinceRequest> Expected;
  };
  const Case cases[] = {
      {"golden", golden, request},
      {"bytes behind are left alone", golden + "xyz", request},
      {"generation 0", EncodeListSinceRequest({7, 0}), TListSinceRequest{7, 0}},
      {"all ones", std::string("\x05") + std::string(16, '\xFF'),
       TListSinceRequest{UINT64_MAX, UINT64_MAX}},
      {"one byte short", golden.substr(0, 16), std::nullopt},
      {"command alone", "\x05", std::nullopt},
      {"no bytes", "", std::nullopt},
      {"another command", "\x01" + golden.substr(1), std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    EXPECT_EQ(ParseListSinceRequest(BytesOf(test.Bytes)), test.Expected);
  }
}

// A snapshot of run 77 at generation 10 that can answer deltas back to generation 4.
TFileListPtr DeltaSnapshot() {
  auto snapshot = std::make_shared<TFileListSnapshot>();
  snapshot->Generation = 10;
  snapshot->RunId = 77;
  snapshot->Entries = {kA, kB, kC};
  snapshot->EntryGenerations = {3, 8, 10};
  snapshot->Removals = std::make_shared<const std::vector<TRemoval>>(
      std::vector<TRemoval>{{5, "old.txt"}, {9, "gone/x"}});
  snapshot->OldestDeltaGeneration = 4;
  return snapshot;
}

TEST(ListReply, ServerAnswersWithDeltaOnlyWhenItCan) {
  const TFileListPtr snapshot = DeltaSnapshot();
  const std::string full = TWire().U8(0).U64(77).U64(10).Block({kA, kB, kC}).U32(0);
  struct Case {
    const char* What;
    TListSinceRequest Request;
    std::string Bytes;
  };
  const Case cases[] = {
      {"since 8: one entry, one removal",
       {77, 8},
       TWire().U8(1).U64(77).U64(10).Block({kC}).U32(1).Path("gone/x")},
      {"since 4, the oldest kept",
       {77, 4},
       TWire().U8(1).U64(77).U64(10).Block({kB, kC}).U32(2).Path("old.txt").Path("gone/x")},
      {"since the current generation: nothing",
       {77, 10},
       TWire().U8(1).U64(77).U64(10).Block({}).U32(0)},
      {"generation 0", {77, 0}, full},
      {"older than the oldest kept", {77, 3}, full},
      {"newer than the current", {77, 11}, full},
      {"another run", {78, 8}, full},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    EXPECT_EQ(EncodeListReply(*snapshot, test.Request), test.Bytes);
  }
}

TEST(ListReply, SnapshotWithoutEntryGenerationsAnswersInFull) {
  auto snapshot = std::make_shared<TFileListSnapshot>(*DeltaSnapshot());
  snapshot->EntryGenerations.clear();
  EXPECT_FALSE(CanAnswerWithDelta(*snapshot, {77, 8}));
  EXPECT_EQ(EncodeListReply(*snapshot, {77, 8}),
            std::string(TWire().U8(0).U64(77).U64(10).Block({kA, kB, kC}).U32(0)));
}

TEST(ListReply, DecodesGoldenBytesAndRefusesTheRest) {
  const std::string delta = TWire().U8(1).U64(5).U64(6).Block({kA}).U32(2).Path("x").Path("y/z");
  const std::string emptyFull = TWire().U8(0).U64(1).U64(2).U32(4).U32(0).U32(0);
  struct Case {
    const char* What;
    std::string Bytes;
    bool Accepted;
    size_t Used;
  };
  const Case cases[] = {
      {"delta", delta, true, delta.size()},
      {"bytes behind are left alone", delta + "more", true, delta.size()},
      {"empty full list", emptyFull, true, emptyFull.size()},
      {"truncated in a removed path", delta.substr(0, delta.size() - 1), false, 0},
      {"truncated in the header", delta.substr(0, 20), false, 0},
      {"kind 2", TWire().U8(2).U64(1).U64(2).Block({}).U32(0), false, 0},
      {"block length 3", TWire().U8(0).U64(1).U64(2).U32(3).Raw("abc").U32(0), false, 0},
      {"block length beyond the limit", TWire().U8(0).U64(1).U64(2).U32(MaxFileListBytes + 1),
       false, 0},
      {"full reply with removals", TWire().U8(0).U64(1).U64(2).Block({}).U32(1).Path("x"), false,
       0},
      {"removed path of length 0", TWire().U8(1).U64(1).U64(2).Block({}).U32(1).U16(0), false, 0},
      {"forged removal count", TWire().U8(1).U64(1).U64(2).Block({}).U32(UINT32_MAX), false, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    size_t used = 0;
    const std::optional<TListReply> reply = DecodeListReply(BytesOf(test.Bytes), &used);
    ASSERT_EQ(reply.has_value(), test.Accepted);
    if (reply) {
      EXPECT_EQ(used, test.Used);
    }
  }
  const TListReply reply = *DecodeListReply(BytesOf(delta));
  EXPECT_EQ(reply.Kind, lrDelta);
  EXPECT_EQ(reply.RunId, 5u);
  EXPECT_EQ(reply.Generation, 6u);
  EXPECT_EQ(reply.Entries, TFileEntries{kA});
  EXPECT_EQ(reply.Removed, (std::vector<RawUtf8>{"x", "y/z"}));
  EXPECT_EQ(EncodeListReply(reply), delta);
}

// A forged length is refused as soon as it is read, before the reader asks for its bytes.
TEST(ListReply, ReaderStopsAtARefusedLength) {
  TListReplyReader reader;
  const std::string header = TWire().U8(0).U64(1).U64(2).U32(UINT32_MAX);
  EXPECT_EQ(reader.Wanted(), kListReplyHeaderBytes);
  EXPECT_FALSE(reader.Feed(BytesOf(header)));
  EXPECT_EQ(reader.Wanted(), 0u);
  EXPECT_FALSE(reader.Complete());
}

TEST(BatchRequest, GoldenBytesAndRefusals) {
  const std::vector<RawUtf8> two = {"a.txt", "d/\xC3\xA4.md"};
  const std::string golden = TWire().U8(6).U16(2).Path("a.txt").Path("d/\xC3\xA4.md");
  EXPECT_EQ(EncodeBatchRequest(two), golden);
  const std::string longest(MaxRequestPathBytes, 'p');
  const std::vector<RawUtf8> most(MaxBatchFiles, "f");
  std::string mostBytes = TWire().U8(6).U16(MaxBatchFiles);
  for (size_t i = 0; i < MaxBatchFiles; ++i) mostBytes += std::string(TWire().Path("f"));
  struct Case {
    const char* What;
    std::string Bytes;
    std::optional<std::vector<RawUtf8>> Expected;
    size_t Used;
  };
  const Case cases[] = {
      {"two paths", golden, two, golden.size()},
      {"bytes behind are left alone", golden + "x", two, golden.size()},
      {"1024 paths", mostBytes, most, mostBytes.size()},
      {"path of 4096 bytes", TWire().U8(6).U16(1).Path(longest), std::vector<RawUtf8>{longest},
       3 + 2 + MaxRequestPathBytes},
      {"count 0", TWire().U8(6).U16(0), std::nullopt, 0},
      {"count 1025", TWire().U8(6).U16(MaxBatchFiles + 1).Path("a"), std::nullopt, 0},
      {"length 0", TWire().U8(6).U16(1).U16(0), std::nullopt, 0},
      {"path of 4097 bytes", TWire().U8(6).U16(1).Path(longest + "p"), std::nullopt, 0},
      {"fewer paths than counted", TWire().U8(6).U16(3).Path("a").Path("b"), std::nullopt, 0},
      {"path shorter than its length", TWire().U8(6).U16(1).U16(5).Raw("abc"), std::nullopt, 0},
      {"dot dot after a good path", TWire().U8(6).U16(2).Path("a").Path("../x"), std::nullopt, 0},
      {"absolute", TWire().U8(6).U16(1).Path("/etc/hostname"), std::nullopt, 0},
      {"NUL byte", TWire().U8(6).U16(1).Path(std::string("a\0b", 3)), std::nullopt, 0},
      {"partial download", TWire().U8(6).U16(1).Path("d/x.dovrintmp"), std::nullopt, 0},
      {"the program itself", TWire().U8(6).U16(1).Path("dovrin"), std::nullopt, 0},
      {"another command", TWire().U8(2).U16(1).Path("a"), std::nullopt, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    size_t used = 0;
    const auto paths = ParseBatchRequest(BytesOf(test.Bytes), &used);
    EXPECT_EQ(paths, test.Expected);
    if (paths) {
      EXPECT_EQ(used, test.Used);
    }
  }
}

// A count or a length out of range is refused as soon as it is read, before any path byte.
TEST(BatchRequest, ReaderStopsAtARefusedCountOrLength) {
  struct Case {
    const char* What;
    std::vector<std::string> Pieces;
  };
  const Case cases[] = {
      {"count 65535", {"\xFF\xFF"}},
      {"length 65535", {std::string("\x01\x00", 2), "\xFF\xFF"}},
      {"length 4097", {std::string("\x01\x00", 2), std::string("\x01\x10", 2)}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    TBatchRequestReader reader;
    for (size_t i = 0; i + 1 < test.Pieces.size(); ++i)
      ASSERT_TRUE(reader.Feed(BytesOf(test.Pieces[i])));
    EXPECT_FALSE(reader.Feed(BytesOf(test.Pieces.back())));
    EXPECT_EQ(reader.Wanted(), 0u);
    EXPECT_TRUE(reader.TakePaths().empty());
  }
}

TEST(BatchReply, GoldenBytesAndRefusals) {
  EXPECT_EQ(EncodeBatchItemHeader(-1), std::string(8, '\xFF'));
  EXPECT_EQ(EncodeBatchItemHeader(0x0102), std::string("\x02\x01\0\0\0\0\0\0", 8));
  const std::string reply = TWire().U64(3).Raw("abc").Put<int64_t>(-1).U64(0).U64(2).Raw("de");
  const TBatchContents contents = {"abc", std::nullopt, "", "de"};
  struct Case {
    const char* What;
    std::string Bytes;
    size_t Count;
    std::optional<TBatchContents> Expected;
  };
  const Case cases[] = {
      {"four files, one missing", reply, 4, contents},
      {"fewer files asked: the rest is left alone", reply, 2, TBatchContents{"abc", std::nullopt}},
      {"content cut short", reply.substr(0, reply.size() - 1), 4, std::nullopt},
      {"header cut short", reply.substr(0, 4), 1, std::nullopt},
      {"size -2", TWire().Put<int64_t>(-2), 1, std::nullopt},
      {"size beyond the bytes", TWire().Put<int64_t>(INT64_MAX).Raw("x"), 1, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    EXPECT_EQ(DecodeBatchReply(BytesOf(test.Bytes), test.Count), test.Expected);
  }
}

}  // namespace
}  // namespace dovrin
