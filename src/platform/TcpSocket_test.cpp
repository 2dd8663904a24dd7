// TCP sockets and socket-to-file receiving over 127.0.0.1.
#include "platform/TcpSocket.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "platform/FileReceiver.hpp"

#include "platform/FileIo.hpp"
#include "support/TempDir.hpp"

namespace dovrin::platform {
namespace {

// A connected pair over loopback: Sender() writes, Receiver() reads.
class TLoopbackPair {
 public:
  TLoopbackPair() {
    EXPECT_TRUE(FListener.Open(0));
    uint32_t address = 0;
    EXPECT_TRUE(ResolveIPv4("127.0.0.1", address));
    FSender = TTcpSocket::Create();
    EXPECT_TRUE(FSender.Connect(address, FListener.Port(), 5000));
    EXPECT_EQ(FListener.Accept(FReceiver), TTcpListener::TAcceptResult::Accepted);
    FReceiver.SetTimeouts(10000, 10000);
  }
  TTcpSocket& Sender() { return FSender; }
  TTcpSocket& Receiver() { return FReceiver; }

 private:
  TTcpListener FListener;
  TTcpSocket FSender;
  TTcpSocket FReceiver;
};

std::string Pattern(size_t ACount) {
  std::string bytes(ACount, '\0');
  for (size_t i = 0; i < ACount; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

// Sends all of ABytes on its own thread (a loopback buffer may not hold them all), then
// closes the sending direction.
std::thread SendThenClose(TTcpSocket& ASocket, std::string ABytes) {
  return std::thread([&ASocket, bytes = std::move(ABytes)] {
    for (size_t sent = 0; sent < bytes.size();) {
      const int64_t n = ASocket.Send(bytes.data() + sent, bytes.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ASocket.Shutdown();
  });
}

TEST(TcpSocket, SendsToAClosedConnectionFailWithoutSigpipe) {
  test::TTempDir dir;
  dir.WriteFile("f.bin", Pattern(100000));
  TReadableFile file = OpenFileForReading(dir / "f.bin");
  ASSERT_EQ(file.Result, TOpenResult::Opened);
  TLoopbackPair pair;
  pair.Sender().Shutdown();
  // A SIGPIPE here would end the test process.
  EXPECT_EQ(pair.Sender().Send("x", 1), -1);
  int64_t offset = 0;
  EXPECT_EQ(pair.Sender().SendFile(file.Fd.Get(), offset, 100000), -1);
  EXPECT_EQ(offset, 0);
  char byte = 0;
  EXPECT_EQ(pair.Receiver().Receive(&byte, 1), 0);  // the shutdown reads as end of stream
}

TEST(TcpSocket, AddressesRefusalAndTakenPort) {
  TLoopbackPair pair;
  EXPECT_EQ(pair.Sender().RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(pair.Receiver().RemoteAddress(), "127.0.0.1");

  TTcpListener taken;
  ASSERT_TRUE(taken.Open(0));
  TTcpListener second;
  TSocketError error;
  EXPECT_FALSE(second.Open(taken.Port(), &error));  // one listener per port
  EXPECT_EQ(error.Kind, TSocketErrorKind::InUse);
  EXPECT_FALSE(second.Valid());
  const uint16_t closedPort = taken.Port();
  taken = TTcpListener();
  uint32_t address = 0;
  ASSERT_TRUE(ResolveIPv4("127.0.0.1", address));
  TTcpSocket refused = TTcpSocket::Create();
  EXPECT_FALSE(refused.Connect(address, closedPort, 5000));
  EXPECT_FALSE(ResolveIPv4("", address));
}

// A copy that restarts at once finds connections of its last run still on its port: closed by
// the server first (TIME_WAIT), or still open as when a copy was killed mid-transfer. Neither
// may keep it from listening, yet a second listener beside a live one is always refused.
TEST(TcpListener, ReopensOverOldConnectionsButNeverBesideAListener) {
  auto listener = std::make_unique<TTcpListener>();
  ASSERT_TRUE(listener->Open(0));
  const uint16_t port = listener->Port();
  uint32_t loopback = 0;
  ASSERT_TRUE(ResolveIPv4("127.0.0.1", loopback));
  TTcpSocket closedClient = TTcpSocket::Create();
  ASSERT_TRUE(closedClient.Connect(loopback, port, 5000));
  TTcpSocket closedServer;
  ASSERT_EQ(listener->Accept(closedServer), TTcpListener::TAcceptResult::Accepted);
  TTcpSocket openClient = TTcpSocket::Create();
  ASSERT_TRUE(openClient.Connect(loopback, port, 5000));
  TTcpSocket openServer;
  ASSERT_EQ(listener->Accept(openServer), TTcpListener::TAcceptResult::Accepted);
  // The server side closes first, so the TIME_WAIT state stays on the listening port.
  closedServer = TTcpSocket();
  char byte = 0;
  ASSERT_TRUE(closedClient.SetTimeouts(10000, 10000));
  ASSERT_EQ(closedClient.Receive(&byte, 1), 0);
  closedClient = TTcpSocket();

  struct Case {
    const char* What;
    bool FirstListenerOpen;
    bool Opens;
  };
  const Case cases[] = {
      {"beside the live listener", true, false},
      {"after the listener closed, over the old connections", false, true},
  };
  for (const Case& c : cases) {
    if (!c.FirstListenerOpen) listener.reset();
    TTcpListener again;
    TSocketError error;
    EXPECT_EQ(again.Open(port, &error), c.Opens) << c.What << ": " << error.SystemText;
    EXPECT_EQ(error.Kind, c.Opens ? TSocketErrorKind::None : TSocketErrorKind::InUse) << c.What;
    if (!c.Opens) continue;
    TTcpListener beside;  // and the new listener holds the port in turn
    EXPECT_FALSE(beside.Open(port, &error)) << c.What;
    EXPECT_EQ(error.Kind, TSocketErrorKind::InUse) << c.What;
  }
}

TEST(TcpSocket, WakeEndsAWaitingAcceptForGood) {
  TTcpListener listener;
  ASSERT_TRUE(listener.Open(0));
  EXPECT_FALSE(listener.WaitForWake(0));
  auto accept = std::async(std::launch::async, [&] {
    TTcpSocket socket;
    return listener.Accept(socket);
  });
  listener.Wake();
  ASSERT_EQ(accept.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(accept.get(), TTcpListener::TAcceptResult::Woken);
  EXPECT_TRUE(listener.WaitForWake(0));
  TTcpSocket socket;
  EXPECT_EQ(listener.Accept(socket), TTcpListener::TAcceptResult::Woken);
}

TEST(FileReceiver, AppendsExactCountsAndKeepsWhatArrivedBeforeAnEarlyEnd) {
  test::TTempDir dir;
  const std::string path = dir / "out.bin";
  const std::string content = Pattern(200000);
  TLoopbackPair pair;
  std::thread sender = SendThenClose(pair.Sender(), content);
  TUniqueFd file = CreateFileForWriting(path);
  TFileReceiver receiver;
  EXPECT_TRUE(receiver.ReceiveExact(pair.Receiver(), file.Get(), 65536, path));
  EXPECT_TRUE(receiver.ReceiveExact(pair.Receiver(), file.Get(), 65536, path));
  EXPECT_TRUE(receiver.ReceiveExact(pair.Receiver(), file.Get(), 1, path));
  // 200000 - 131073 bytes remain; asking for more fails once the sender has closed.
  EXPECT_FALSE(receiver.ReceiveExact(pair.Receiver(), file.Get(), 100000, path));
  sender.join();
  file.Reset();
  EXPECT_EQ(test::ReadWholeFile(path), content);
}

TEST(FileReceiver, FileThatCannotBeWrittenRaises) {
  test::TTempDir dir;
  dir.WriteFile("read-only.bin", "");
  const std::string path = dir / "read-only.bin";
  TLoopbackPair pair;
  std::thread sender = SendThenClose(pair.Sender(), Pattern(1000));
  TUniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  TFileReceiver receiver;
  EXPECT_THROW(receiver.ReceiveExact(pair.Receiver(), file.Get(), 1000, path),
               std::filesystem::filesystem_error);
  sender.join();
}

}  // namespace
}  // namespace dovrin::platform
