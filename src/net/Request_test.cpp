// The transfer request reader and encoder against fixed bytes, refusals and round trips.
#include "net/Request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dovrin {
namespace {

std::span<const uint8_t> BytesOf(std::string_view AText) {
  return {reinterpret_cast<const uint8_t*>(AText.data()), AText.size()};
}

// Command 2 or 3 with a path block whose length field says AText's length.
std::string PathBlock(char ACommand, std::string_view AText) {
  std::string bytes(1, ACommand);
  bytes += static_cast<char>(AText.size() & 0xFF);
  bytes += static_cast<char>(AText.size() >> 8);
  bytes += AText;
  return bytes;
}

TEST(RequestReader, ParsesGoldenBytesAndRefusesTheRest) {
  const std::string longest(MaxRequestPathBytes, 'p');
  struct Case {
    const char* What;
    std::string Bytes;
    std::optional<TRequest> Expected;
    size_t Used;  // bytes the request takes, when it is read
  };
  const Case cases[] = {
      {"get list", "\x01", TRequest{tcGetList, ""}, 1},
      {"changes notice", "\x04", TRequest{tcChangesNotify, ""}, 1},
      {"a second request is never read", std::string("\x01\x02\x01\x00x", 5),
       TRequest{tcGetList, ""}, 1},
      {"get file",
       std::string("\x02\x05\x00"
                   "a.txt",
                   8),
       TRequest{tcGetFile, "a.txt"}, 8},
      {"delete notice",
       std::string("\x03\x06\x00"
                   "d/e.md",
                   9),
       TRequest{tcDeleteNotify, "d/e.md"}, 9},
      {"bytes after the path are left alone",
       std::string("\x02\x01\x00"
                   "abc",
                   6),
       TRequest{tcGetFile, "a"}, 4},
      {"UTF-8 path",
       PathBlock('\x02',
                 "Ordner/\xC3\x9C"
                 "bersicht.txt"),
       TRequest{tcGetFile,
                "Ordner/\xC3\x9C"
                "bersicht.txt"},
       3 + 21},
      {"path of 4096 bytes", PathBlock('\x03', longest), TRequest{tcDeleteNotify, longest},
       3 + MaxRequestPathBytes},
      {"no bytes", "", std::nullopt, 0},
      {"command 0", std::string(1, '\0'), std::nullopt, 0},
      {"command 5: its own reader takes the rest", std::string("\x05\x01\x02", 3),
       TRequest{tcGetListSince, ""}, 1},
      {"command 6: its own reader takes the rest", "\x06", TRequest{tcGetFiles, ""}, 1},
      {"command 7", "\x07", std::nullopt, 0},
      {"command 255", "\xFF", std::nullopt, 0},
      {"path block missing", "\x02", std::nullopt, 0},
      {"half a length", std::string("\x02\x05", 2), std::nullopt, 0},
      {"length 0", std::string("\x03\x00\x00", 3), std::nullopt, 0},
      {"path of 4097 bytes", PathBlock('\x02', longest + "p"), std::nullopt, 0},
      {"length read big-endian would fit",
       std::string("\x02\x00\x05"
                   "a.txt",
                   8),
       std::nullopt, 0},
      {"path shorter than its length",
       std::string("\x02\x06\x00"
                   "a.txt",
                   8),
       std::nullopt, 0},
      {"dot dot", PathBlock('\x02', "../x"), std::nullopt, 0},
      {"dot dot inside a name", PathBlock('\x03', "a..b.txt"), std::nullopt, 0},
      {"absolute", PathBlock('\x02', "/etc/hostname"), std::nullopt, 0},
      {"empty component", PathBlock('\x02', "a//b"), std::nullopt, 0},
      {"trailing separator", PathBlock('\x03', "a/"), std::nullopt, 0},
      {"NUL byte", PathBlock('\x02', std::string("a\0b", 3)), std::nullopt, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    size_t used = 12345;
    const std::optional<TRequest> parsed = ParseRequest(BytesOf(test.Bytes), &used);
    ASSERT_EQ(parsed.has_value(), test.Expected.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->Command, test.Expected->Command);
    EXPECT_EQ(parsed->Path, test.Expected->Path);
    EXPECT_EQ(used, test.Used);
    // What the client sends for this request is exactly what was read.
    EXPECT_EQ(EncodeRequest(*parsed), test.Bytes.substr(0, test.Used));
  }
}

// The reader asks for each piece in turn; a length beyond the limit is refused before a single
// path byte is asked for, so nothing is read or allocated for it.
TEST(RequestReader, AsksPieceByPieceAndStopsAtARefusedLength) {
  struct Case {
    const char* What;
    std::vector<std::string> Pieces;
    std::vector<size_t> WantedBefore;  // Wanted() before each piece, then after the last
    bool LastAccepted;
  };
  const Case cases[] = {
      {"get file", {"\x02", std::string("\x05\x00", 2), "a.txt"}, {1, 2, 5, 0}, true},
      {"get list", {"\x01"}, {1, 0}, true},
      {"length 65535", {"\x02", "\xFF\xFF"}, {1, 2, 0}, false},
      {"length 4097", {"\x03", std::string("\x01\x10", 2)}, {1, 2, 0}, false},
      {"unknown command", {"\x09"}, {1, 0}, false},
      {"command 7", {"\x07"}, {1, 0}, false},
      {"a piece of the wrong size", {"\x02", std::string("\x05\x00\x00", 3)}, {1, 2, 0}, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    TRequestReader reader;
    bool accepted = true;
    for (size_t i = 0; i < test.Pieces.size(); ++i) {
      EXPECT_EQ(reader.Wanted(), test.WantedBefore[i]) << "before piece " << i;
      accepted = reader.Feed(BytesOf(test.Pieces[i]));
      if (i + 1 < test.Pieces.size()) {
        ASSERT_TRUE(accepted) << "piece " << i;
      }
    }
    EXPECT_EQ(accepted, test.LastAccepted);
    EXPECT_EQ(reader.Wanted(), test.WantedBefore.back());
    EXPECT_EQ(reader.Complete(), test.LastAccepted);
    // Once done or refused, the reader takes nothing more.
    EXPECT_FALSE(reader.Feed(BytesOf("x")));
    EXPECT_EQ(reader.Wanted(), 0u);
  }
}

TEST(RequestEncoder, WritesWhatTheClientSends) {
  struct Case {
    const char* What;
    TRequest Request;
    std::string Bytes;
  };
  const Case cases[] = {
      {"get list", {tcGetList, ""}, "\x01"},
      {"changes notice carries no path", {tcChangesNotify, "ignored"}, "\x04"},
      {"get file",
       {tcGetFile, "a.txt"},
       std::string("\x02\x05\x00"
                   "a.txt",
                   8)},
      {"length little-endian",
       {tcDeleteNotify, std::string(0x0102, 'q')},
       std::string("\x03\x02\x01", 3) + std::string(0x0102, 'q')},
      // The client does not check the server's limits: the low 16 bits travel, and as many
      // bytes of the path.
      {"65537 bytes travel as 1",
       {tcGetFile, "x" + std::string(65536, 'y')},
       std::string("\x02\x01\x00"
                   "x",
                   4)},
      {"empty path", {tcGetFile, ""}, std::string("\x02\x00\x00", 3)},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    EXPECT_EQ(EncodeRequest(test.Request), test.Bytes);
  }
}

}  // namespace
}  // namespace dovrin
