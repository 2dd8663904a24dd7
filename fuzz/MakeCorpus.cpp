// Writes the fuzz targets' seed corpora (fuzz/corpus/<target>/) from the unit tests' golden
// examples, made with the real encoders so that the seeds stay valid when a format is read anew.
// Usage: make_fuzz_corpus <corpus folder>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "net/Protocol.hpp"
#include "net/Request.hpp"

namespace {

using namespace dovrin;
namespace fs = std::filesystem;

const std::string kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct TSeed {
  const char* Name;
  std::string Bytes;
};

std::string Le16(uint16_t AValue) {
  return {static_cast<char>(AValue & 0xFF), static_cast<char>(AValue >> 8)};
}

std::string Le32(uint32_t AValue) { return Le16(AValue & 0xFFFF) + Le16(AValue >> 16); }

std::vector<TSeed> FileListSeeds() {
  const std::string one = EncodeFileList({{"a.txt", 5, 2.5, ""}});
  const std::string entry = one.substr(4);
  std::string blankHash = EncodeFileList({{"h", 1, 1.0, ""}});
  blankHash.replace(blankHash.size() - 64, 5, " \tab\x01");
  return {
      {"empty-list", EncodeFileList({})},
      {"one-entry", one},
      {"every-field",
       EncodeFileList({
           {"", 0, 0.0, ""},
           {std::string(300, 'p'), std::numeric_limits<int64_t>::max(), 46000.999988425926, kHash},
           {"Ordner/\xC3\x9C"
            "bersicht \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt",
            5, 25569.0, ""},
           {"b.txt", -1, -0.0, kHash},
           {"c.bin", 1, std::bit_cast<double>(uint64_t{0x7FF8000000000123}), ""},
           {"d.bin", 2, std::numeric_limits<double>::denorm_min(), "abc"},
       })},
      {"count-3-one-entry", Le32(3) + entry},
      {"path-length-past-the-end", Le32(2) + entry + Le16(1000) + std::string(100, '\0')},
      {"truncated-tail", Le32(1) + Le16(100) + std::string(100, 'q') + std::string(10, '\0')},
      {"trailing-bytes", one + "trailing garbage"},
      {"blank-hash", blankHash},
      {"huge-count", Le32(0xFFFFFFFF) + std::string(200, '\0')},
  };
}

std::vector<TSeed> DiscoverySeeds() {
  std::string padded = BuildDiscoveryDatagramAt(dkAnnounce, 1.5, 0x1234, "0123456789");
  padded.resize(40, '\xEE');
  return {
      {"reply-calm-wren", BuildDiscoveryDatagramAt(dkReply, 45678.25, 7732, "calm-wren")},
      {"goodbye-no-name", BuildDiscoveryDatagramAt(dkGoodbye, 45000.5, 1, "")},
      {"padded", padded},
      {"not-utf8-name", BuildDiscoveryDatagramAt(dkAnnounce, 1.5, 0x1234, "\xFF\xC3(")},
      {"nan-time",
       BuildDiscoveryDatagramAt(dkReply, std::numeric_limits<double>::quiet_NaN(), 0, "x")},
      {"own-name", BuildDiscoveryDatagramAt(dkAnnounce, 45000.5, 7732, "self")},
      {"announce-reply-goodbye",
       BuildDiscoveryDatagramAt(dkAnnounce, 45000.5, 7732, "bold-fox") +
           BuildDiscoveryDatagramAt(dkReply, 45000.6, 7733, "calm-wren") +
           BuildDiscoveryDatagramAt(dkGoodbye, 45000.7, 20000, "bold-fox")},
      {"name-255", BuildDiscoveryDatagramAt(dkAnnounce, 45000.5, 7732, std::string(255, 'n'))},
  };
}

std::vector<TSeed> RequestSeeds() {
  return {
      {"get-list", EncodeRequest({tcGetList, ""})},
      {"changes-notice", EncodeRequest({tcChangesNotify, ""})},
      {"get-file", EncodeRequest({tcGetFile, "a.txt"})},
      {"delete-notice", EncodeRequest({tcDeleteNotify, "d/e.md"})},
      {"utf8-path", EncodeRequest({tcGetFile,
                                   "Ordner/\xC3\x9C"
                                   "bersicht.txt"})},
      {"path-4096", EncodeRequest({tcDeleteNotify, std::string(MaxRequestPathBytes, 'p')})},
      {"path-4097", EncodeRequest({tcGetFile, std::string(MaxRequestPathBytes + 1, 'p')})},
      {"length-0", EncodeRequest({tcGetFile, ""})},
      {"dot-dot", EncodeRequest({tcGetFile, "../x"})},
      {"unknown-command", "\x05"},
      {"second-request-behind", EncodeRequest({tcGetList, ""}) + EncodeRequest({tcGetFile, "x"})},
  };
}

// Rule lines, a NUL, then paths one a line.
std::string Rules(const std::string& ALines, const std::string& APaths) {
  return ALines + std::string(1, '\0') + APaths;
}

std::vector<TSeed> IgnoreRulesSeeds() {
  return {
      {"folder-only", Rules("doc/frotz/\nfrotz/\n", "doc/frotz\na/doc/frotz\ndoc/frotz/a.txt")},
      {"names-anywhere", Rules("*.o\nhello.*\n", "a.o\nsrc/deep/b.o\na.oo\nhello\na/hello.h")},
      {"anchored", Rules("/foo\ndoc/*.txt\nfoo/*\n", "foo\na/foo\ndoc/sub/a.txt\nfoo/bar/hello.c")},
      {"double-stars",
       Rules("**/foo\nabc/**\na/**/b\n**/foo/bar\n", "a/b/foo\nabc\nabc/x/y\na/x/y/b\nfoo/x/bar")},
      {"re-include", Rules("*.o\n!important.o\nbuild/\n!build/keep.txt\nlib/*\n!lib/keep\n",
                           "important.o\nbuild/keep.txt\nlib/keep\nlib/other")},
      {"escapes-and-blanks",
       Rules("#comment\n\\#file\n\\!x\nfoo\\ \nbar   \r\n\n", "#file\n!x\nfoo \nbar\n#comment")},
      {"brackets", Rules("[abc].txt\n[!a-c].md\n[^x]y\n[]]z\n[a-]w\n[[:digit:]]*.log\n[a-c-e]\n",
                         "b.txt\nd.md\nay\n]z\n-w\n1.log\n-")},
      {"bad-lines", Rules("foo[\nbar\\\n!\n/\n[[:word:]]\na[/]b\n*.ok\n", "x.ok\nfoo[")},
      {"byte-order-mark", Rules("\xEF\xBB\xBF*.tmp\n", "a.tmp")},
      {"stars-without-paths", "*a*a*a*a*a*a*b\n**/**/**/**/x\n"},
  };
}

bool WriteSeeds(const fs::path& AFolder, const std::vector<TSeed>& ASeeds) {
  fs::create_directories(AFolder);
  for (const TSeed& seed : ASeeds) {
    std::ofstream out(AFolder / seed.Name, std::ios::binary | std::ios::trunc);
    out.write(seed.Bytes.data(), static_cast<std::streamsize>(seed.Bytes.size()));
    if (!out) return false;
  }
  return true;
}

}  // namespace

int main(int AArgc, char** AArgv) {
  if (AArgc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", AArgv[0]);
    return 2;
  }
  const fs::path root = AArgv[1];
  const bool written = WriteSeeds(root / "FileList_fuzz", FileListSeeds()) &&
                       WriteSeeds(root / "DiscoveryDatagram_fuzz", DiscoverySeeds()) &&
                       WriteSeeds(root / "Request_fuzz", RequestSeeds()) &&
                       WriteSeeds(root / "IgnoreRules_fuzz", IgnoreRulesSeeds());
  if (!written) std::fprintf(stderr, "could not write below %s\n", root.c_str());
  return written ? 0 : 1;
}
