// The transfer server with the client calls over 127.0.0.1 and real folders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "net/TransferTestHelpers.hpp"
#include "platform/FileIo.hpp"
#include "support/Links.hpp"
#include "support/TempDir.hpp"
#include "support/WaitFor.hpp"
#include "support/Wine.hpp"

namespace dovrin {
namespace {

using namespace std::chrono_literals;
using namespace test;
namespace fs = std::filesystem;

// A relative path of exactly ABytes bytes made of folders of at most 200 bytes.
std::string LongRelPath(size_t ABytes) {
  std::string path;
  while (path.size() < ABytes) {
    if (!path.empty()) path += '/';
    path.append(std::min<size_t>(200, ABytes - path.size()), 'n');
  }
  return path;
}

struct TRawReply {
  std::string Bytes;
  bool Closed = false;  // the server closed; false when the client's receive time-out ended it
};

// Sends ARequest on a fresh connection and reads until the connection ends.
TRawReply RawExchange(uint16_t APort, std::string_view ARequest) {
  TRawReply reply;
  std::unique_ptr<TConnection> connection = ConnectToPeer(kLoopback, APort);
  if (!connection) {
    ADD_FAILURE() << "no connection";
    return reply;
  }
  EXPECT_TRUE(SendAll(*connection, ARequest.data(), ARequest.size()));
  char buffer[65536];
  for (;;) {
    const int64_t received = connection->Impl().FSocket.Receive(buffer, sizeof buffer);
    if (received <= 0) {
      reply.Closed = received == 0;
      return reply;
    }
    reply.Bytes.append(buffer, static_cast<size_t>(received));
  }
}

// Waits for the peer to close AConnection: true on end of stream, false on the client's
// 5000 ms receive time-out or when data arrives.
bool ClosedByPeer(TConnection& AConnection) {
  char byte = 0;
  return AConnection.Impl().FSocket.Receive(&byte, 1) == 0;
}

class TransferTest : public ::testing::Test {
 protected:
  // Serves FServed, or ARoot when given.
  void StartServer(TTransferServerOptions AOptions = {}, std::string ARoot = {}) {
    TTransferHandlers handlers;
    handlers.OnDeleteNotify = [this](const RawUtf8& ARelPath, const RawUtf8& APeerIP) {
      std::lock_guard lock(FNoticesLock);
      FDeleteNotices.emplace_back(ARelPath, APeerIP);
    };
    handlers.OnChangesNotify = [this](const RawUtf8& APeerIP, uint16_t ATcpPort) {
      std::lock_guard lock(FNoticesLock);
      FChangesNotices.emplace_back(APeerIP, ATcpPort);
    };
    if (ARoot.empty()) ARoot = FServed.Path();
    FServer = std::make_unique<TTcpServerThread>(0, std::move(ARoot), FList, std::move(handlers),
                                                 AOptions);
    ASSERT_TRUE(FServer->Listening());
    FPort = FServer->Port();
    ASSERT_NE(FPort, 0);
  }
  size_t DeleteNoticeCount() {
    std::lock_guard lock(FNoticesLock);
    return FDeleteNotices.size();
  }
  size_t ChangesNoticeCount() {
    std::lock_guard lock(FNoticesLock);
    return FChangesNotices.size();
  }

  TTempDir FServed;
  TTempDir FLocal;
  // What the server lists from now on.
  void Serve(TFileEntries AEntries) {
    FEntries = AEntries;
    FList.Publish(
        MakeSnapshot(1, std::move(AEntries)));
  }

  TFileEntries FEntries;
  TPublishedFileList FList;
  std::mutex FNoticesLock;
  std::vector<std::pair<RawUtf8, RawUtf8>> FDeleteNotices;
  std::vector<std::pair<RawUtf8, uint16_t>> FChangesNotices;
  uint16_t FPort = 0;
  std::unique_ptr<TTcpServerThread> FServer;  // last: stopped before what it refers to
};

TEST_F(TransferTest, FetchFileListGivesTheServedList) {
  StartServer();
  TFileEntries fetched = {{"stale", 1, 1.0, ""}};
  EXPECT_TRUE(FetchFileList(kLoopback, FPort, fetched));
  EXPECT_TRUE(fetched.empty());  // a peer without files

  Serve({{"docs/a.txt", 5, 45000.5, std::string(64, 'a')}, {"Ä/b.bin", 0, 0.0, ""}});
  EXPECT_TRUE(FetchFileList(kLoopback, FPort, fetched));
  EXPECT_EQ(fetched, FEntries);

  const std::string encoded = EncodeFileList(FEntries);
  uint8_t length[4];
  StoreLittleEndian(static_cast<uint32_t>(encoded.size()), length);
  const TRawReply raw = RawExchange(FPort, "\x01");
  EXPECT_EQ(raw.Bytes, std::string(reinterpret_cast<const char*>(length), 4) + encoded);
  EXPECT_TRUE(raw.Closed);
}

TEST_F(TransferTest, DownloadsAreByteExactWithProgressAfterEachSlice) {
  StartServer();
  struct Case {
    size_t Size;
    std::vector<std::pair<int64_t, int64_t>> Progress;
  };
  const Case cases[] = {
      {0, {}},
      {5, {{5, 5}}},
      {65536, {{65536, 65536}}},
      {65537, {{65536, 65537}, {65537, 65537}}},
      {204800, {{65536, 204800}, {131072, 204800}, {196608, 204800}, {204800, 204800}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Size);
    const std::string name = "f" + std::to_string(test.Size) + ".bin";
    const std::string content = RandomBytes(test.Size, static_cast<uint32_t>(test.Size));
    FServed.WriteFile("src/" + name, content);
    // A missing folder chain is made; an existing target is replaced.
    const std::string target = FLocal / ("new/deeper/" + name);
    const TDownload first = Download(FPort, "src/" + name, target);
    EXPECT_TRUE(first.Result);
    EXPECT_EQ(first.Progress, test.Progress);
    FServed.WriteFile("src/" + name, content + "v2");
    EXPECT_TRUE(Download(FPort, "src/" + name, target).Result);
    EXPECT_EQ(test::ReadWholeFile(target), content + "v2");
    EXPECT_FALSE(fs::exists(target + ".dovrintmp"));
  }
}

TEST_F(TransferTest, FileRepliesAreExactOnTheWire) {
  StartServer();
  FServed.WriteFile("empty.txt", "");
  FServed.WriteFile("abc.txt", "abc");
  FServed.MakeDir("folder");
  const bool links = test::TryMakeLink(FServed / "abc.txt", FServed / "link.txt", false);
  struct Case {
    const char* Path;
    std::string Reply;
  };
  const Case cases[] = {
      {"missing.txt", std::string(8, '\xFF')},
      {"folder", std::string(8, '\xFF')},
      {"empty.txt", std::string(8, '\0')},
      {"abc.txt", Le64(3) + "abc"},
      {"link.txt", links ? Le64(3) + "abc" : std::string(8, '\xFF')},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Path);
    const TRawReply raw = RawExchange(FPort, PathRequest(tcGetFile, test.Path));
    EXPECT_EQ(raw.Bytes, test.Reply);
    EXPECT_TRUE(raw.Closed);
  }
}

TEST_F(TransferTest, MissingFileOrFolderFailsWithoutTouchingAnything) {
  StartServer();
  FServed.MakeDir("folder");
  for (const char* path : {"missing.txt", "folder"}) {
    SCOPED_TRACE(path);
    const std::string target = FLocal / "never/made.txt";
    EXPECT_FALSE(Download(FPort, path, target).Result);
    EXPECT_FALSE(fs::exists(FLocal / "never"));
  }
}

TEST_F(TransferTest, RequestPathsOf4096BytesAreServedAnd4097Dropped) {
  StartServer();
  const std::string longPath = LongRelPath(4096);
  ASSERT_EQ(longPath.size(), 4096u);
  // Wine stores the folder below a Linux path, and Linux refuses paths of 4096 bytes and more
  // (PATH_MAX); Windows takes them through the "\\?\" form.
  if (!test::RunsUnderWine()) {
    const std::string served = FServed / longPath;
    platform::CreateDirectories(served.substr(0, served.rfind('/')));
    platform::TUniqueFd file = platform::CreateFileForWriting(served);
    platform::WriteAll(file.Get(), "deep", 4, served);
    file.Reset();

    EXPECT_TRUE(Download(FPort, longPath, FLocal / "deep.txt").Result);
    EXPECT_EQ(FLocal.ReadFile("deep.txt"), "deep");
  }

  // Only the header: a server waiting for the 4097 path bytes would let the client time out.
  const TRawReply raw = RawExchange(FPort, PathRequest(tcGetFile, "", 4097));
  EXPECT_EQ(raw.Bytes, "");
  EXPECT_TRUE(raw.Closed);
}

TEST_F(TransferTest, UnsafePathsAreRefusedOnBothSides) {
  // Files that a refused path could otherwise reach, "x" beside the served folder.
  FServed.WriteFile("root/a..b.txt", "dots");
  FServed.WriteFile("root/a/b", "nested");
  FServed.WriteFile("x", "outside");
  StartServer({}, FServed / "root");
  // A peer that would hand out any file: only the client's own check can refuse.
  TFakeTransferPeer willing([](TConnection& AConnection) {
    if (ReadFileRequest(AConnection)) SendText(AConnection, Le64(3) + "abc");
  });
  const std::string unsafe[] = {"",     "../x", "a..b.txt", "..",       "/etc/hostname",
                                "a//b", "a/",   "/",        "a/./../b", std::string("a\0b", 3)};
  for (const std::string& path : unsafe) {
    SCOPED_TRACE("path \"" + path + "\"");
    for (const uint8_t command : {tcGetFile, tcDeleteNotify}) {
      const TRawReply raw = RawExchange(FPort, PathRequest(command, path));
      EXPECT_EQ(raw.Bytes, "");
      EXPECT_TRUE(raw.Closed);
    }
    EXPECT_FALSE(Download(willing.Port(), path, FLocal / "sub/target.txt").Result);
    EXPECT_FALSE(fs::exists(FLocal / "sub"));
    SendDeleteNotify(kLoopback, FPort, path);  // refused by the server, returns all the same
  }
  // The server closes a notice's connection only after handling it, so every raw notice above
  // has been through its handling by now.
  EXPECT_EQ(DeleteNoticeCount(), 0u);
  EXPECT_TRUE(Download(willing.Port(), "fine.txt", FLocal / "sub/target.txt").Result);
}

TEST_F(TransferTest, UnknownCommandsAreClosedWithoutReply) {
  StartServer();
  for (const char command : {'\x00', '\x07', '\xFF'}) {
    SCOPED_TRACE(static_cast<int>(static_cast<uint8_t>(command)));
    const TRawReply raw = RawExchange(FPort, std::string(1, command));
    EXPECT_EQ(raw.Bytes, "");
    EXPECT_TRUE(raw.Closed);
  }
}

TEST_F(TransferTest, SecondRequestOnAConnectionIsNeverRead) {
  StartServer();
  Serve({{"one.txt", 1, 1.0, ""}});
  const std::string encoded = EncodeFileList(FEntries);
  const TRawReply raw = RawExchange(FPort, std::string("\x01\x01", 2));
  EXPECT_EQ(raw.Bytes.size(), 4 + encoded.size());  // one reply, not two

  // The handler runs before the connection closes, so a second notice read from the same
  // connection would already be counted when the exchange ends.
  RawExchange(FPort, std::string("\x04\x04", 2));
  EXPECT_EQ(ChangesNoticeCount(), 1u);
}

TEST_F(TransferTest, NoticesReachTheHandlers) {
  StartServer();
  SendChangesNotify(kLoopback, FPort);
  const RawUtf8 path = "docs/Über Notiz.txt";
  SendDeleteNotify(kLoopback, FPort, path);
  ASSERT_TRUE(WaitUntil([&] { return ChangesNoticeCount() == 1 && DeleteNoticeCount() == 1; }));
  std::lock_guard lock(FNoticesLock);
  EXPECT_EQ(FChangesNotices[0], (std::pair<RawUtf8, uint16_t>{"", 0}));
  EXPECT_EQ(FDeleteNotices[0], (std::pair<RawUtf8, RawUtf8>{path, ""}));
}

TEST_F(TransferTest, FailedRequestsLeaveTheServerServing) {
  // One worker, so a request that killed its worker would stop the whole server.
  TTransferServerOptions options;
  options.MaxConnections = 1;
  std::atomic<int> calls{0};
  TTransferHandlers throwing;
  throwing.OnChangesNotify = [&](const RawUtf8&, uint16_t) {
    ++calls;
    throw std::runtime_error("handler failed");
  };
  throwing.OnDeleteNotify = [&](const RawUtf8&, const RawUtf8&) {
    ++calls;
    throw std::runtime_error("handler failed");
  };
  TTcpServerThread server(0, FServed.Path(), FList, throwing, options);
  ASSERT_TRUE(server.Listening());
  FServed.WriteFile("big.bin", RandomBytes(8 << 20, 5));
  {
    // A peer that goes away after the size: the rest of the content has nowhere to go.
    std::unique_ptr<TConnection> leaving = ConnectToPeer(kLoopback, server.Port());
    ASSERT_TRUE(leaving);
    const std::string request = PathRequest(tcGetFile, "big.bin");
    int64_t size = 0;
    ASSERT_TRUE(SendAll(*leaving, request.data(), request.size()));
    ASSERT_TRUE(RecvLittleEndian(*leaving, size));
    EXPECT_EQ(size, 8 << 20);
  }
  SendChangesNotify(kLoopback, server.Port());
  SendDeleteNotify(kLoopback, server.Port(), "a.txt");
  ASSERT_TRUE(WaitUntil([&] { return calls == 2; }));
  TFileEntries fetched;
  EXPECT_TRUE(FetchFileList(kLoopback, server.Port(), fetched));
}

TEST_F(TransferTest, RestartedServerGetsItsPortBack) {
  StartServer();
  FServed.WriteFile("a.txt", "a");
  TFileEntries fetched;
  EXPECT_TRUE(FetchFileList(kLoopback, FPort, fetched));
  EXPECT_TRUE(Download(FPort, "a.txt", FLocal / "a.txt").Result);
  EXPECT_FALSE(Download(FPort, "missing.txt", FLocal / "missing.txt").Result);
  SendChangesNotify(kLoopback, FPort);
  ASSERT_TRUE(WaitUntil([&] { return ChangesNoticeCount() == 1; }));
  FServer.reset();
  // The server closed those connections first; their TIME_WAIT must not hold the port.
  TTcpServerThread again(FPort, FServed.Path(), FList, {});
  EXPECT_TRUE(again.Listening());
}

TEST_F(TransferTest, PortInUseLeavesTheServerNotListening) {
  platform::TTcpListener taken;
  ASSERT_TRUE(taken.Open(0));
  TTcpServerThread server(taken.Port(), FServed.Path(), FList, {});
  EXPECT_FALSE(server.Listening());
  EXPECT_EQ(server.Port(), 0);
  EXPECT_EQ(server.ListenError().Kind, platform::TSocketErrorKind::InUse);
  server.Shutdown();
  server.WaitFor();
}

TEST_F(TransferTest, IdleConnectionDoesNotHoldUpOthers) {
  TTransferServerOptions options;
  options.ReceiveTimeoutMs = 600000;
  StartServer(options);
  std::unique_ptr<TConnection> idle = ConnectToPeer(kLoopback, FPort);
  ASSERT_TRUE(idle);
  FServed.WriteFile("a.txt", "a");
  TFileEntries fetched;
  EXPECT_TRUE(FetchFileList(kLoopback, FPort, fetched));
  EXPECT_TRUE(Download(FPort, "a.txt", FLocal / "a.txt").Result);
}

TEST_F(TransferTest, IdleConnectionIsDroppedAfterTheReceiveTimeout) {
  TTransferServerOptions options;
  options.ReceiveTimeoutMs = 300;
  StartServer(options);
  std::unique_ptr<TConnection> idle = ConnectToPeer(kLoopback, FPort);
  ASSERT_TRUE(idle);
  // Also a peer that stops in the middle of its request.
  std::unique_ptr<TConnection> halfway = ConnectToPeer(kLoopback, FPort);
  ASSERT_TRUE(halfway);
  const std::string partial = PathRequest(tcGetFile, "ab", 5);
  ASSERT_TRUE(SendAll(*halfway, partial.data(), partial.size()));
  EXPECT_TRUE(ClosedByPeer(*idle));
  EXPECT_TRUE(ClosedByPeer(*halfway));
}

TEST_F(TransferTest, ConnectionsBeyondTheLimitWaitInTheBacklog) {
  TTransferServerOptions options;
  options.MaxConnections = 1;
  options.ReceiveTimeoutMs = 600000;
  StartServer(options);
  std::unique_ptr<TConnection> idle = ConnectToPeer(kLoopback, FPort);
  ASSERT_TRUE(idle);
  TFileEntries fetched;
  // Connected through the back-log, but not served: the reply does not come in 5000 ms.
  EXPECT_FALSE(FetchFileList(kLoopback, FPort, fetched));
  idle.reset();
  EXPECT_TRUE(FetchFileList(kLoopback, FPort, fetched));
}

TEST_F(TransferTest, ShutdownDropsWaitingConnectionsAndFinishesReplies) {
  TTransferServerOptions options;
  options.ReceiveTimeoutMs = 600000;
  StartServer(options);
  std::unique_ptr<TConnection> idle = ConnectToPeer(kLoopback, FPort);
  ASSERT_TRUE(idle);
  const std::string content = RandomBytes(4 << 20, 7);
  FServed.WriteFile("big.bin", content);
  bool shutDown = false;
  const bool downloaded =
      DownloadFile(kLoopback, FPort, "big.bin", FLocal / "big.bin", [&](int64_t, int64_t) {
        if (!std::exchange(shutDown, true)) FServer->Shutdown();  // mid-reply
      });
  EXPECT_TRUE(downloaded);
  EXPECT_EQ(FLocal.ReadFile("big.bin"), content);
  EXPECT_TRUE(ClosedByPeer(*idle));  // long before its 600 s receive time-out
  auto waited = std::async(std::launch::async, [&] { FServer->WaitFor(); });
  EXPECT_EQ(waited.wait_for(20s), std::future_status::ready);
  TFileEntries fetched;
  EXPECT_FALSE(FetchFileList(kLoopback, FPort, fetched));
}

// Names beyond ASCII too: the second download must find the first's claim under the same bytes.
TEST_F(TransferTest, ConcurrentDownloadsOfOneTargetLeaveOneWholeCopy) {
  StartServer();
  const std::string content = RandomBytes(3 << 20, 11);
  for (const char* name :
       {"shared.bin", "geteilt-\xC3\xA9t\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC.bin"}) {
    SCOPED_TRACE(name);
    FServed.WriteFile(name, content);
    const std::string target = FLocal / name;
    std::future<bool> second;
    const bool first = DownloadFile(kLoopback, FPort, name, target, [&](int64_t, int64_t) {
      if (second.valid()) return;
      // Start the second download while the first is writing, and give it time to collide.
      second = std::async(std::launch::async,
                          [&] { return DownloadFile(kLoopback, FPort, name, target, nullptr); });
      std::this_thread::sleep_for(200ms);
    });
    EXPECT_TRUE(first);
    ASSERT_TRUE(second.valid());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(test::ReadWholeFile(target), content);
  }
  // Listed rather than looked up: the names stay ASCII where the narrow path text is not UTF-8.
  for (const fs::directory_entry& item : fs::directory_iterator(FLocal.Path()))
    EXPECT_NE(item.path().extension(), ".dovrintmp") << "a temporary file was left";
}

TEST_F(TransferTest, DownloadRaisesWhenTheTargetFolderCannotBeMade) {
  StartServer();
  FServed.WriteFile("a.txt", "a");
  FLocal.WriteFile("file", "not a folder");
  EXPECT_THROW(Download(FPort, "a.txt", FLocal / "file/a.txt"), fs::filesystem_error);
  EXPECT_TRUE(Download(FPort, "a.txt", FLocal / "a.txt").Result);  // the server serves on
}

}  // namespace
}  // namespace dovrin
