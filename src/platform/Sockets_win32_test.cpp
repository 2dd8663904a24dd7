// The Winsock backends: a queued connection or datagram is seen at once, wake-ups end waits,
// and file content goes out through SendFile.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/FileIo.hpp"
#include "platform/SocketError.hpp"
#include "platform/TcpSocket.hpp"
#include "platform/UdpSocket.hpp"
#include "platform/WakeEvent.hpp"
#include "platform/Winsock_win32.hpp"
#include "support/TempDir.hpp"

namespace dovrin::platform {
namespace {

constexpr uint32_t kLoopbackNet = 0x0100007F;  // 127.0.0.1 in network byte order

TEST(SocketError, SortsWinsockCodesIntoKinds) {
  struct Case {
    int Code;
    TSocketErrorKind Kind;
  };
  const Case cases[] = {
      {0, TSocketErrorKind::None},
      {WSAEADDRINUSE, TSocketErrorKind::InUse},
      {WSAEACCES, TSocketErrorKind::InUse},  // what a port held for exclusive use gives
      {WSAEADDRNOTAVAIL, TSocketErrorKind::Other},
  };
  for (const Case& c : cases) {
    const TSocketError error = SocketErrorOf(c.Code);
    EXPECT_EQ(error.Kind, c.Kind) << c.Code;
    EXPECT_EQ(error.SystemText.empty(), c.Code == 0) << c.Code;
    // The text goes on inside a line: no line break or full stop at its end.
    if (!error.SystemText.empty()) {
      EXPECT_EQ(std::string(".\r\n ").find(error.SystemText.back()), std::string::npos)
          << error.SystemText;
    }
  }
}

TTcpSocket ConnectTo(uint16_t APort) {
  TTcpSocket client = TTcpSocket::Create();
  EXPECT_TRUE(client.Connect(kLoopbackNet, APort, 10000));
  return client;
}

TEST(TcpListener, TakesConnectionsQueuedBeforeTheWaitAndWakes) {
  TTcpListener listener;
  ASSERT_TRUE(listener.Open(0));
  // Both connect before anyone waits in Accept, as while the server serves another request.
  TTcpSocket first = ConnectTo(listener.Port());
  TTcpSocket second = ConnectTo(listener.Port());
  ASSERT_EQ(first.Send("a", 1), 1);
  for (int i = 0; i < 2; ++i) {
    TTcpSocket accepted;
    ASSERT_EQ(listener.Accept(accepted), TTcpListener::TAcceptResult::Accepted);
    EXPECT_EQ(accepted.RemoteAddress(), "127.0.0.1");
  }
  std::thread waker([&] { listener.Wake(); });
  TTcpSocket none;
  EXPECT_EQ(listener.Accept(none), TTcpListener::TAcceptResult::Woken);
  waker.join();
  EXPECT_TRUE(listener.WaitForWake(0));
}

// The warning about a port that cannot be had depends on the reason the system gives.
TEST(PortInUse, IsRefusedAndSaysSoForTcpAndUdp) {
  TTcpListener first;
  ASSERT_TRUE(first.Open(0));
  TTcpListener second;
  TSocketError error;
  EXPECT_FALSE(second.Open(first.Port(), &error));
  EXPECT_EQ(error.Kind, TSocketErrorKind::InUse);
  EXPECT_FALSE(error.SystemText.empty());

  TUdpSocket bound = TUdpSocket::Open();
  ASSERT_TRUE(bound.Bind({kIp4Any, 0}));
  TUdpSocket other = TUdpSocket::Open();
  error = {};
  EXPECT_FALSE(other.Bind({kIp4Any, bound.LocalPort()}, &error));
  EXPECT_EQ(error.Kind, TSocketErrorKind::InUse);
}

// A connected pair over loopback, with the time-outs each test sets.
class TcpPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FListener.Open(0));
    FClient = ConnectTo(FListener.Port());
    ASSERT_EQ(FListener.Accept(FServer), TTcpListener::TAcceptResult::Accepted);
  }

  // Shuts AThis down after a moment, from another thread, while the test thread waits in it.
  std::thread ShutDownSoon(TTcpSocket& AThis) {
    return std::thread([&AThis] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      AThis.Shutdown();
    });
  }

  TTcpListener FListener;
  TTcpSocket FClient;
  TTcpSocket FServer;
};

TEST_F(TcpPair, SendsFileContentAndSeesThePeerClose) {
  test::TTempDir dir;
  std::string content(200000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  dir.WriteFile("served.bin", content);
  ASSERT_TRUE(FServer.SetTimeouts(10000, 10000) && FClient.SetTimeouts(10000, 10000));

  std::thread sender([&] {
    TReadableFile file = OpenFileForReading(dir / "served.bin");
    ASSERT_EQ(file.Result, TOpenResult::Opened);
    int64_t offset = 0;
    while (offset < file.Size) ASSERT_GT(FServer.SendFile(file.Fd.Get(), offset, 65536), 0);
    EXPECT_EQ(FServer.SendFile(file.Fd.Get(), offset, 65536), 0);  // the file has ended
  });
  std::string received;
  char buffer[8192];
  while (received.size() < content.size()) {
    const int64_t got = FClient.Receive(buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    received.append(buffer, static_cast<size_t>(got));
  }
  sender.join();
  EXPECT_EQ(received, content);
  FClient.Shutdown();
  EXPECT_TRUE(FServer.WaitForPeerClose(10000));
}

// A silent peer must not hold a receive for ever: the time-out ends it, on both the accepted
// and the connecting side, and so does Shutdown from another thread.
TEST_F(TcpPair, BlockedReceiveEndsByTimeOutOrShutdown) {
  ASSERT_TRUE(FServer.SetTimeouts(300, 300) && FClient.SetTimeouts(300, 300));
  char byte = 0;
  EXPECT_EQ(FServer.Receive(&byte, 1), -1);
  EXPECT_EQ(FClient.Receive(&byte, 1), -1);

  ASSERT_TRUE(FServer.SetTimeouts(600000, 600000));
  std::thread stopper = ShutDownSoon(FServer);
  EXPECT_LE(FServer.Receive(&byte, 1), 0);
  stopper.join();
  EXPECT_EQ(FClient.Receive(&byte, 1), 0);  // the peer sees the end of the stream
}

// A peer that takes no data: the send waits once the buffers are full, until the time-out or
// a shutdown from another thread.
TEST_F(TcpPair, BlockedSendEndsByTimeOutOrShutdown) {
  const std::string chunk(1 << 20, 'x');
  ASSERT_TRUE(FServer.SetTimeouts(300, 300));
  int64_t sent = 0;
  while ((sent = FServer.Send(chunk.data(), chunk.size())) > 0) {
  }
  EXPECT_EQ(sent, -1);

  ASSERT_TRUE(FClient.SetTimeouts(600000, 600000));
  std::thread stopper = ShutDownSoon(FClient);
  while ((sent = FClient.Send(chunk.data(), chunk.size())) > 0) {
  }
  stopper.join();
  EXPECT_EQ(sent, -1);
}

TEST(UdpSocket, QueuedDatagramIsReadableAndWakeEndsTheWait) {
  TUdpSocket receiver = TUdpSocket::Open();
  ASSERT_TRUE(receiver.Bind({kIp4Loopback, 0}));
  TUdpSocket sender = TUdpSocket::Open();
  ASSERT_TRUE(sender.SendTo("hello", {kIp4Loopback, receiver.LocalPort()}));
  TWakeEvent wake;
  ASSERT_EQ(receiver.WaitReadable(10000, &wake), TWaitResult::Readable);
  uint8_t buffer[64];
  TIp4Endpoint from;
  ASSERT_EQ(receiver.ReceiveFrom(buffer, sizeof buffer, from), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "hello");
  EXPECT_EQ(from.Address, kIp4Loopback);
  EXPECT_LE(receiver.ReceiveFrom(buffer, sizeof buffer, from), 0);  // empty: no blocking
  EXPECT_EQ(receiver.WaitReadable(0, &wake), TWaitResult::TimedOut);
  std::thread waker([&] { wake.Signal(); });
  EXPECT_EQ(receiver.WaitReadable(-1, &wake), TWaitResult::Woken);
  waker.join();
}

}  // namespace
}  // namespace dovrin::platform
