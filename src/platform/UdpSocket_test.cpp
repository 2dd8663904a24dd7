// UDP socket and wake-up event over loopback: binding rules, round trip, waits and wake-ups.
#include "platform/UdpSocket.hpp"

#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace dovrin::platform {
namespace {

TUdpSocket BoundLoopback(uint16_t APort = 0) {
  TUdpSocket socket = TUdpSocket::Open();
  EXPECT_TRUE(socket.Valid());
  EXPECT_TRUE(socket.Bind({kIp4Loopback, APort}));
  return socket;
}

TEST(DottedText, ConvertsBothWays) {
  struct Case {
    uint32_t Address;
    const char* Text;
  } cases[] = {{0x00000000, "0.0.0.0"},
               {0x7F000001, "127.0.0.1"},
               {0xC6120105, "198.18.1.5"},
               {0xFFFFFFFF, "255.255.255.255"}};
  for (const Case& c : cases) {
    EXPECT_EQ(DottedText(c.Address), c.Text);
    uint32_t parsed = 0;
    EXPECT_TRUE(ParseDottedText(c.Text, parsed)) << c.Text;
    EXPECT_EQ(parsed, c.Address) << c.Text;
  }
  for (const char* bad : {"", "1.2.3", "256.1.1.1", "a.b.c.d", "1.2.3.4 "}) {
    uint32_t parsed = 0;
    EXPECT_FALSE(ParseDottedText(bad, parsed)) << bad;
  }
}

TEST(UdpSocket, SecondBindOnTakenPortFails) {
  TUdpSocket first = TUdpSocket::Open();
  ASSERT_TRUE(first.Bind({kIp4Any, 0}));
  const uint16_t port = first.LocalPort();
  ASSERT_NE(port, 0);
  // Both with the wildcard and with loopback: no reuse option lets a second copy in, and the
  // failure says why, so the user can be told.
  for (uint32_t address : {kIp4Any, kIp4Loopback}) {
    TUdpSocket second = TUdpSocket::Open();
    TSocketError error;
    EXPECT_FALSE(second.Bind({address, port}, &error)) << DottedText(address);
    EXPECT_EQ(error.Kind, TSocketErrorKind::InUse) << DottedText(address);
    EXPECT_FALSE(error.SystemText.empty());
  }
  first = TUdpSocket();  // closing frees the port
  TUdpSocket third = TUdpSocket::Open();
  TSocketError error = SocketErrorOf(EADDRINUSE);
  EXPECT_TRUE(third.Bind({kIp4Any, port}, &error));
  EXPECT_FALSE(error.Failed());  // a success clears what an earlier failure left
}

TEST(UdpSocket, RoundTripCarriesBytesAndSource) {
  TUdpSocket receiver = BoundLoopback();
  TUdpSocket sender = BoundLoopback();
  ASSERT_TRUE(sender.EnableBroadcast());
  const std::string payload("dat\0gram", 8);
  ASSERT_TRUE(sender.SendTo(payload, {kIp4Loopback, receiver.LocalPort()}));

  ASSERT_EQ(receiver.WaitReadable(10000, nullptr), TWaitResult::Readable);
  uint8_t buffer[64];
  TIp4Endpoint from;
  const int count = receiver.ReceiveFrom(buffer, sizeof buffer, from);
  ASSERT_EQ(count, 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), 8), payload);
  EXPECT_EQ(from, (TIp4Endpoint{kIp4Loopback, sender.LocalPort()}));
  EXPECT_EQ(DottedText(from.Address), "127.0.0.1");
}

TEST(UdpSocket, ReceiveWithoutDataDoesNotBlock) {
  TUdpSocket socket = BoundLoopback();
  uint8_t buffer[16];
  TIp4Endpoint from;
  EXPECT_LE(socket.ReceiveFrom(buffer, sizeof buffer, from), 0);
}

TEST(UdpSocket, SendWithoutRouteFailsQuietly) {
  // The test's namespace has only loopback: the limited broadcast has nowhere to go.
  TUdpSocket socket = BoundLoopback();
  ASSERT_TRUE(socket.EnableBroadcast());
  EXPECT_FALSE(socket.SendTo("x", {0xC6120199, 9}));  // 198.18.1.153, not reachable here
  TUdpSocket closed;
  EXPECT_FALSE(closed.SendTo("x", {kIp4Loopback, 9}));
}

TEST(UdpSocket, WaitTimesOutWithoutData) {
  TUdpSocket socket = BoundLoopback();
  TWakeEvent wake;
  EXPECT_EQ(socket.WaitReadable(20, &wake), TWaitResult::TimedOut);
  EXPECT_EQ(socket.WaitReadable(0, nullptr), TWaitResult::TimedOut);
}

TEST(UdpSocket, WakeEventEndsAWaitFromAnotherThread) {
  TUdpSocket socket = BoundLoopback();
  TWakeEvent wake;
  // A wait far longer than the test's patience: only the wake-up can end it in time.
  auto waiting = std::async(std::launch::async, [&] { return socket.WaitReadable(60000, &wake); });
  wake.Signal();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), TWaitResult::Woken);
  // The event stays set: every later wait ends at once, and signalling again is harmless.
  wake.Signal();
  EXPECT_EQ(socket.WaitReadable(60000, &wake), TWaitResult::Woken);
}

}  // namespace
}  // namespace dovrin::platform
