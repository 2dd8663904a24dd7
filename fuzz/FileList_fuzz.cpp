// Fuzz target: the file-list decoder takes any bytes, bounded by the input, and what it decodes
// encodes and decodes again to the same records and the same bytes.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.hpp"
#include "net/Protocol.hpp"

namespace {

using namespace dovrin;
using fuzz::Check;

bool SameEntries(const TFileEntries& A, const TFileEntries& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    // Times compare as bits: a NaN from the wire must come back as the same NaN.
    if (A[i].RelPath != B[i].RelPath || A[i].Size != B[i].Size || A[i].Sha256 != B[i].Sha256 ||
        std::bit_cast<uint64_t>(A[i].ModifiedUtc) != std::bit_cast<uint64_t>(B[i].ModifiedUtc))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string_view bytes(reinterpret_cast<const char*>(AData), ASize);
  const TFileEntries decoded = DecodeFileList(bytes);
  Check(decoded.size() <= ASize / kFileListEntryFixedBytes, "count bounded by the input");
  for (const TFileEntry& entry : decoded) {
    Check(entry.Sha256.size() <= kSha256FieldBytes, "hash within its field");
    Check(entry.RelPath.size() <= ASize, "path within the input");
  }
  const std::string encoded = EncodeFileList(decoded);
  const TFileEntries again = DecodeFileList(encoded);
  Check(SameEntries(again, decoded), "decode, encode, decode keeps every record");
  Check(EncodeFileList(again) == encoded, "a second encoding gives the same bytes");
  return 0;
}
