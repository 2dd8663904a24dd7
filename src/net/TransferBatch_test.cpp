// The list-since and several-files requests between a real server and the client over 127.0.0.1,
// and the client against stand-in peers that do not know them or break off.
#include "net/TransferBatch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "net/TransferTestHelpers.hpp"
#include "support/TempDir.hpp"

namespace dovrin {
namespace {

using namespace test;
namespace fs = std::filesystem;

constexpr int64_t kStampSeconds = 1700000000;  // 2023-11-14 22:13:20 UTC
const TDateTime kStamp = kUnixEpochDays + static_cast<double>(kStampSeconds) / kSecondsPerDay;

int64_t ModifiedUnixSeconds(const std::string& APath) {
  const auto time = std::chrono::file_clock::to_sys(fs::last_write_time(APath));
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// Sends ARequest on a fresh connection and reads until the connection ends.
std::string RawExchange(uint16_t APort, std::string_view ARequest) {
  std::unique_ptr<TConnection> connection = ConnectToPeer(kLoopback, APort);
  if (!connection) {
    ADD_FAILURE() << "no connection";
    return {};
  }
  EXPECT_TRUE(SendAll(*connection, ARequest.data(), ARequest.size()));
  std::string reply;
  char buffer[65536];
  for (;;) {
    const int64_t received = connection->Impl().FSocket.Receive(buffer, sizeof buffer);
    if (received <= 0) return reply;
    reply.append(buffer, static_cast<size_t>(received));
  }
}

bool HasTemporaryFiles(const std::string& AFolder) {
  for (const auto& entry : fs::recursive_directory_iterator(AFolder))
    if (entry.path().string().ends_with(kDownloadTempSuffix)) return true;
  return false;
}

class TransferBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TTransferServerOptions options;
    FServer =
        std::make_unique<TTcpServerThread>(0, FServed.Path(), FList, TTransferHandlers{}, options);
    ASSERT_TRUE(FServer->Listening());
    FPort = FServer->Port();
  }

  TBatchItem Item(const RawUtf8& ARelPath, TDateTime AStamp = kStamp) const {
    return {ARelPath, FLocal / ARelPath, AStamp};
  }

  TTempDir FServed;
  TTempDir FLocal;
  TPublishedFileList FList;
  uint16_t FPort = 0;
  std::unique_ptr<TTcpServerThread> FServer;  // last: stopped before what it refers to
};

const TFileEntry kA = {"a.txt", 5, 45000.5, std::string(64, 'a')};
const TFileEntry kB = {"d/b.bin", 0, 45001.0, ""};
const TFileEntry kC = {"c.md", 7, 45002.25, ""};

TEST_F(TransferBatchTest, ListSinceGivesTheDeltaOnlyWhenTheServerCanTellIt) {
  auto snapshot = std::make_shared<TFileListSnapshot>();
  snapshot->Generation = 10;
  snapshot->RunId = 77;
  snapshot->Entries = {kA, kB, kC};
  snapshot->EntryGenerations = {3, 8, 10};
  snapshot->Removals = std::make_shared<const std::vector<TRemoval>>(
      std::vector<TRemoval>{{5, "old.txt"}, {9, "gone/x"}});
  snapshot->OldestDeltaGeneration = 4;
  FList.Publish(snapshot);
  struct Case {
    const char* What;
    uint64_t RunId;
    uint64_t Generation;
    TListReplyKind Kind;
    TFileEntries Entries;
    std::vector<RawUtf8> Removed;
  };
  const Case cases[] = {
      {"same run", 77, 8, lrDelta, {kC}, {"gone/x"}},
      {"same run, nothing new", 77, 10, lrDelta, {}, {}},
      {"unknown run", 78, 8, lrFull, {kA, kB, kC}, {}},
      {"generation too old", 77, 3, lrFull, {kA, kB, kC}, {}},
      {"generation 0", 77, 0, lrFull, {kA, kB, kC}, {}},
      {"generation newer than the current", 77, 11, lrFull, {kA, kB, kC}, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    const std::optional<TListReply> reply =
        FetchFileListSince(kLoopback, FPort, test.RunId, test.Generation);
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->Failed);
    EXPECT_EQ(reply->Kind, test.Kind);
    EXPECT_EQ(reply->RunId, 77u);
    EXPECT_EQ(reply->Generation, 10u);
    EXPECT_EQ(reply->Entries, test.Entries);
    EXPECT_EQ(reply->Removed, test.Removed);
  }
  // The bytes on the wire are those of the codec.
  EXPECT_EQ(RawExchange(FPort, EncodeListSinceRequest({77, 8})),
            EncodeListReply(*snapshot, {77, 8}));
}

TEST_F(TransferBatchTest, BatchPullsStampsAndReportsEachFile) {
  const std::string big = RandomBytes(3 * TransferChunkSize + 17, 5);
  FServed.WriteFile("a.txt", "alpha");
  FServed.WriteFile("d/e/big.bin", big);
  FServed.WriteFile("empty", "");
  FServed.MakeDir("folder");
  FLocal.WriteFile("a.txt", "old content");
  const std::vector<TBatchItem> items = {
      Item("a.txt"),  Item("missing.txt"), Item("d/e/big.bin"),    Item("empty"),
      Item("folder"), Item("../x"),        Item("a.txt.dovrintmp")};
  const TBatchOutcome outcome = DownloadFiles(kLoopback, FPort, items);
  EXPECT_FALSE(outcome.Unsupported);
  using R = TBatchItemResult;
  EXPECT_EQ(outcome.Items, (std::vector<R>{R::Received, R::Missing, R::Received, R::Received,
                                           R::Missing, R::Failed, R::Failed}));
  EXPECT_EQ(FLocal.ReadFile("a.txt"), "alpha");
  EXPECT_EQ(FLocal.ReadFile("d/e/big.bin"), big);
  EXPECT_TRUE(fs::exists(FLocal / "empty"));
  EXPECT_EQ(fs::file_size(FLocal / "empty"), 0u);
  for (const char* path : {"a.txt", "d/e/big.bin", "empty"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ModifiedUnixSeconds(FLocal / path), kStampSeconds);
  }
  EXPECT_FALSE(fs::exists(FLocal / "missing.txt"));
  EXPECT_FALSE(fs::exists(FLocal / "folder"));
  EXPECT_FALSE(HasTemporaryFiles(FLocal.Path()));
}

// Small files travel many to a send and a receive, larger ones by themselves; sizes on either side
// of each limit, in runs that overflow the buffers mid-file, arrive whole and in order.
TEST_F(TransferBatchTest, FilesOnEitherSideOfTheBufferLimitsArriveWhole) {
  const std::vector<size_t> sizes = {0,      1,      65535,  65536,  65537, 7,
                                     200000, 262144, 262145, 300000, 3,     65536,
                                     65536,  65536,  65536,  65535,  1000,  0};
  std::vector<TBatchItem> items;
  std::vector<std::string> contents;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const RawUtf8 path = "s/" + std::to_string(i) + ".bin";
    contents.push_back(RandomBytes(sizes[i], static_cast<uint32_t>(i) + 1));
    FServed.WriteFile(path, contents.back());
    items.push_back(Item(path));
  }
  const TBatchOutcome outcome = DownloadFiles(kLoopback, FPort, items);
  ASSERT_EQ(outcome.Items, std::vector<TBatchItemResult>(sizes.size(), TBatchItemResult::Received));
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(ReadWholeFile(items[i].LocalPath), contents[i]);
    EXPECT_EQ(ModifiedUnixSeconds(items[i].LocalPath), kStampSeconds);
  }
  EXPECT_FALSE(HasTemporaryFiles(FLocal.Path()));
}

TEST_F(TransferBatchTest, ServerDropsARequestWithARefusedPathAndServesNothing) {
  FServed.WriteFile("a.txt", "alpha");
  FServed.WriteFile("b.txt.dovrintmp", "part");
  struct Case {
    const char* What;
    std::vector<RawUtf8> Paths;
  };
  const Case cases[] = {
      {"dot dot after a good path", {"a.txt", "../a.txt"}},
      {"absolute path", {"a.txt", "/etc/hostname"}},
      {"partial download", {"a.txt", "b.txt.dovrintmp"}},
      {"empty path", {"a.txt", ""}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    EXPECT_EQ(RawExchange(FPort, EncodeBatchRequest(test.Paths)), "");
  }
  // The server serves on.
  const std::vector<RawUtf8> good = {"a.txt"};
  EXPECT_EQ(RawExchange(FPort, EncodeBatchRequest(good)), EncodeBatchItemHeader(5) + "alpha");
}

TEST_F(TransferBatchTest, ManyFilesInBatchesOfTheCallersSizeAndBeyondTheRequestLimit) {
  constexpr size_t kFiles = MaxBatchFiles + 6;  // one call needs two requests
  std::vector<TBatchItem> items;
  for (size_t i = 0; i < kFiles; ++i) {
    const std::string path = "f/" + std::to_string(i / 100) + "/" + std::to_string(i) + ".txt";
    FServed.WriteFile(path, "content " + std::to_string(i));
    items.push_back(Item(path));
  }
  struct Case {
    const char* What;
    size_t Files;
    size_t PerCall;
  };
  const Case cases[] = {
      {"300 files in the caller's batches", 300, kBatchTargetFiles},
      {"all in one call", kFiles, kFiles},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    fs::remove_all(FLocal / "f");
    for (size_t begin = 0; begin < test.Files; begin += test.PerCall) {
      const size_t count = std::min(test.PerCall, test.Files - begin);
      const TBatchOutcome outcome =
          DownloadFiles(kLoopback, FPort, std::span(items).subspan(begin, count));
      EXPECT_FALSE(outcome.Unsupported);
      EXPECT_EQ(outcome.Items, std::vector(count, TBatchItemResult::Received));
    }
    for (size_t i = 0; i < test.Files; ++i)
      ASSERT_EQ(ReadWholeFile(items[i].LocalPath), "content " + std::to_string(i)) << i;
  }
}

TEST_F(TransferBatchTest, BatchRaisesWhenTheTargetFolderCannotBeMade) {
  FServed.WriteFile("a.txt", "alpha");
  FLocal.WriteFile("file", "not a folder");
  const std::vector<TBatchItem> items = {{"a.txt", FLocal / "file/a.txt", kStamp}};
  EXPECT_THROW(DownloadFiles(kLoopback, FPort, items), fs::filesystem_error);
  const std::vector<TBatchItem> good = {Item("a.txt")};
  EXPECT_EQ(DownloadFiles(kLoopback, FPort, good).Items,
            std::vector{TBatchItemResult::Received});  // the server serves on
}

// Stand-in peers that answer what a copy without these requests answers, or break off.
TEST(TransferBatchClient, PeerWithoutTheRequestsIsToldFromABrokenReply) {
  const std::string cut = EncodeBatchItemHeader(5) + "al";  // the first file, cut short
  struct Case {
    const char* What;
    std::function<void(TConnection&)> Serve;
    bool Unsupported;
  };
  const Case cases[] = {
      // Reads the command byte only, so the rest of the request lies unread when it closes.
      {"closes on an unknown command",
       [](TConnection& AConnection) {
         uint8_t command = 0;
         RecvExact(AConnection, &command, 1);
       },
       true},
      {"breaks off in the reply",
       [&](TConnection& AConnection) {
         uint8_t command = 0;
         RecvExact(AConnection, &command, 1);
         SendText(AConnection, command == tcGetFiles ? cut : std::string(10, '\0'));
       },
       false},
      {"answers with a malformed size",
       [](TConnection& AConnection) {
         uint8_t command = 0;
         RecvExact(AConnection, &command, 1);
         SendText(AConnection, command == tcGetFiles ? Le64(-2) : std::string(1, '\x07'));
       },
       false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    TFakeTransferPeer peer(test.Serve);
    TTempDir local;
    local.WriteFile("a.txt", "old");
    const std::vector<TBatchItem> items = {{"a.txt", local / "a.txt", kStamp},
                                           {"b.txt", local / "b.txt", kStamp}};
    const TBatchOutcome outcome = DownloadFiles(kLoopback, peer.Port(), items);
    EXPECT_EQ(outcome.Unsupported, test.Unsupported);
    EXPECT_EQ(outcome.Items, std::vector(2, TBatchItemResult::Failed));
    EXPECT_EQ(local.ReadFile("a.txt"), "old");
    EXPECT_FALSE(fs::exists(local / "b.txt"));
    EXPECT_FALSE(HasTemporaryFiles(local.Path()));

    const std::optional<TListReply> reply = FetchFileListSince(kLoopback, peer.Port(), 1, 2);
    EXPECT_EQ(reply.has_value(), !test.Unsupported);
    if (reply) {
      EXPECT_TRUE(reply->Failed);
      EXPECT_TRUE(reply->Entries.empty());
    }
  }
}

TEST(TransferBatchClient, UnreachablePeerFailsWithoutBeingTakenForOneWithoutTheRequests) {
  uint16_t closedPort = 0;
  {
    platform::TTcpListener probe;
    ASSERT_TRUE(probe.Open(0));
    closedPort = probe.Port();
  }
  const std::optional<TListReply> reply = FetchFileListSince(kLoopback, closedPort, 1, 2);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->Failed);
  TTempDir local;
  const std::vector<TBatchItem> items = {{"a.txt", local / "a.txt", kStamp}};
  const TBatchOutcome outcome = DownloadFiles(kLoopback, closedPort, items);
  EXPECT_FALSE(outcome.Unsupported);
  EXPECT_EQ(outcome.Items, std::vector{TBatchItemResult::Failed});
}

}  // namespace
}  // namespace dovrin
