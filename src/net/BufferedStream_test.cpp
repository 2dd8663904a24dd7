// Reading ahead and sending behind over a real connection: pieces that straddle receives, the
// first bytes handed in, a read beyond the buffer, an early end, and order kept when sending.
#include "net/BufferedStream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "net/TransferImpl.hpp"
#include "net/TransferTestHelpers.hpp"

namespace dovrin {
namespace {

using namespace test;

std::string Text(std::span<const uint8_t> ABytes) {
  return {reinterpret_cast<const char*>(ABytes.data()), ABytes.size()};
}

// A peer that sends APieces with a pause between them, so that each arrives on its own.
TFakeTransferPeer SendingPeer(std::vector<std::string> APieces) {
  return TFakeTransferPeer([pieces = std::move(APieces)](TConnection& AConnection) {
    for (const std::string& piece : pieces) {
      SendText(AConnection, piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
}

TEST(ReadAhead, ReadsExactPiecesAcrossReceivesAfterTheBytesHandedIn) {
  TFakeTransferPeer peer = SendingPeer({"bc", "defgh", "ijklmnopqrstuvwxyz"});
  std::unique_ptr<TConnection> connection = ConnectToPeer(kLoopback, peer.Port());
  ASSERT_TRUE(connection);
  const uint8_t first = 'a';
  TReadAhead ahead(*connection, 8, {&first, 1});
  struct Case {
    size_t Count;
    const char* Expected;
  };
  for (const Case& c : {Case{3, "abc"}, Case{4, "defg"}, Case{8, "hijklmno"}, Case{1, "p"}}) {
    std::string out(c.Count, '\0');
    ASSERT_TRUE(ahead.Read(out.data(), c.Count)) << c.Expected;
    EXPECT_EQ(out, c.Expected);
  }
  std::string tooMuch(9, '\0');
  EXPECT_FALSE(ahead.Read(tooMuch.data(), tooMuch.size())) << "more than the buffer holds";
  std::string rest;
  while (rest.size() < 10) {
    const std::span<const uint8_t> bytes = ahead.Next(10 - rest.size());
    ASSERT_FALSE(bytes.empty());
    rest += Text(bytes);
  }
  EXPECT_EQ(rest, "qrstuvwxyz");
  EXPECT_EQ(ahead.Buffered(), 0u);
  EXPECT_TRUE(ahead.Next(1).empty()) << "the peer has closed";
  char byte = 0;
  EXPECT_FALSE(ahead.Read(&byte, 1));
}

TEST(ReadAhead, NextHandsOutWhatIsBufferedBeforeReceivingMore) {
  TFakeTransferPeer peer = SendingPeer({"0123456789", "abc"});
  std::unique_ptr<TConnection> connection = ConnectToPeer(kLoopback, peer.Port());
  ASSERT_TRUE(connection);
  TReadAhead ahead(*connection, 64);
  char two[2];
  ASSERT_TRUE(ahead.Read(two, 2));
  // The first piece came with one receive; its rest is handed out without waiting for more.
  EXPECT_EQ(Text(ahead.Next(5)), "23456");
  EXPECT_EQ(Text(ahead.Next(100)), "789");
  EXPECT_EQ(Text(ahead.Next(100)), "abc");
}

TEST(SendBuffer, KeepsTheOrderOfSmallAndOversizedPiecesAndFillsInPlace) {
  std::promise<std::string> received;
  std::future<std::string> whole = received.get_future();
  {
    TFakeTransferPeer peer([&](TConnection& AConnection) {
      char buffer[4096];
      std::string all;
      for (;;) {
        const int64_t count = AConnection.Impl().FSocket.Receive(buffer, sizeof buffer);
        if (count <= 0) break;
        all.append(buffer, static_cast<size_t>(count));
      }
      received.set_value(all);
    });
    std::unique_ptr<TConnection> connection = ConnectToPeer(kLoopback, peer.Port());
    ASSERT_TRUE(connection);
    TSendBuffer out(*connection, 16);
    const auto bytes = [](std::string_view AText) {
      return std::span(reinterpret_cast<const uint8_t*>(AText.data()), AText.size());
    };
    ASSERT_TRUE(out.Append(bytes("head-")));
    ASSERT_TRUE(out.Append(bytes("a piece longer than the whole buffer-")));
    ASSERT_TRUE(out.Append(bytes("0123456789")));
    ASSERT_TRUE(out.Append(bytes("abcdefghij")));  // does not fit behind the last: sent first
    const std::span<uint8_t> space = out.Space();
    ASSERT_EQ(space.size(), out.Room());
    ASSERT_GE(space.size(), 3u);
    std::copy_n("XYZ", 3, space.begin());
    out.Commit(3);
    ASSERT_TRUE(out.Flush());
    connection.reset();  // the peer reads to the end
    ASSERT_EQ(whole.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_EQ(whole.get(), "head-a piece longer than the whole buffer-0123456789abcdefghijXYZ");
}

}  // namespace
}  // namespace dovrin
