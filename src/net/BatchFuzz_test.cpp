// The fuzz entry points over their seeds and deterministic mutations of them, so that they build,
// hold on the golden inputs, and a fuzzer has seeds that reach past the first refusal.
#include "net/BatchFuzz.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "net/Batch.hpp"

namespace dovrin {
namespace {

std::span<const uint8_t> BytesOf(const std::string& AText) {
  return {reinterpret_cast<const uint8_t*>(AText.data()), AText.size()};
}

std::string ListReplySeed() {
  TListReply reply;
  reply.Kind = lrDelta;
  reply.RunId = 77;
  reply.Generation = 10;
  reply.Entries = {{"a.txt", 5, 45000.5, std::string(64, 'a')}, {"d/b", 0, 0.0, ""}};
  reply.Removed = {"old.txt", "gone/x"};
  return EncodeListReply(reply);
}

std::string BatchReplySeed() {
  // Count 3, then a file, a missing one and an empty one.
  return "\x03" + EncodeBatchItemHeader(3) + "abc" + EncodeBatchItemHeader(kBatchItemMissing) +
         EncodeBatchItemHeader(0);
}

// Flips, truncates and extends ASeed in ways drawn from a fixed seed, and runs AFuzz on each.
void RunMutations(const std::function<int(const uint8_t*, size_t)>& AFuzz, std::string ASeed) {
  std::mt19937 random(1234);
  for (int round = 0; round < 3000; ++round) {
    std::string input = ASeed;
    switch (random() % 4) {
      case 0:
        if (!input.empty()) input[random() % input.size()] = static_cast<char>(random());
        break;
      case 1:
        input.resize(random() % (input.size() + 1));
        break;
      case 2:
        input += static_cast<char>(random());
        break;
      default:
        if (input.size() > 1) input[1 + random() % (input.size() - 1)] ^= 0x01;
        break;
    }
    ASSERT_EQ(AFuzz(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
  }
}

TEST(BatchFuzz, TargetsHoldOnTheirSeedsAndMutations) {
  const std::vector<RawUtf8> paths = {"a.txt", "d/\xC3\xA4.md"};
  struct Case {
    const char* What;
    std::function<int(const uint8_t*, size_t)> Fuzz;
    std::string Seed;
    bool SeedAccepted;
  };
  const Case cases[] = {
      {"list-since request", FuzzListSinceRequest, EncodeListSinceRequest({77, 8}),
       ParseListSinceRequest(BytesOf(EncodeListSinceRequest({77, 8}))).has_value()},
      {"batch request", FuzzBatchRequest, EncodeBatchRequest(paths),
       ParseBatchRequest(BytesOf(EncodeBatchRequest(paths))).has_value()},
      {"list reply", FuzzListReply, ListReplySeed(),
       DecodeListReply(BytesOf(ListReplySeed())).has_value()},
      {"batch reply", FuzzBatchReply, BatchReplySeed(),
       DecodeBatchReply(BytesOf(BatchReplySeed()).subspan(1), 3).has_value()},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    EXPECT_TRUE(test.SeedAccepted);
    EXPECT_EQ(test.Fuzz(reinterpret_cast<const uint8_t*>(test.Seed.data()), test.Seed.size()), 0);
    EXPECT_EQ(test.Fuzz(nullptr, 0), 0);
    RunMutations(test.Fuzz, test.Seed);
  }
}

}  // namespace
}  // namespace dovrin
