// SHA-256 through Windows CNG (BCrypt), which uses the CPU's SHA instructions where present.
#include <windows.h>
// bcrypt.h needs the types of windows.h
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

#include "platform/Sha256.hpp"

namespace dovrin::platform {

struct TCngDigest {
  BCRYPT_ALG_HANDLE Algorithm = nullptr;
  BCRYPT_HASH_HANDLE Hash = nullptr;

  ~TCngDigest() {
    if (Hash != nullptr) ::BCryptDestroyHash(Hash);
    if (Algorithm != nullptr) ::BCryptCloseAlgorithmProvider(Algorithm, 0);
  }
};

namespace {
constexpr size_t kMaxUpdateBytes = 1u << 30;  // BCryptHashData counts in ULONG

bool Succeeded(NTSTATUS AStatus) { return AStatus >= 0; }
}  // namespace

TSha256::TSha256() : FContext(new TCngDigest) {
  // The hash object's memory is left to CNG (no buffer passed), which every supported
  // Windows allows.
  if (!Succeeded(::BCryptOpenAlgorithmProvider(&FContext->Algorithm, BCRYPT_SHA256_ALGORITHM,
                                               nullptr, 0)) ||
      !Succeeded(
          ::BCryptCreateHash(FContext->Algorithm, &FContext->Hash, nullptr, 0, nullptr, 0, 0))) {
    delete FContext;
    throw std::runtime_error("cannot start a SHA-256 digest");
  }
}

TSha256::~TSha256() { delete FContext; }

void TSha256::Update(const void* AData, size_t ASize) {
  auto* bytes = static_cast<UCHAR*>(const_cast<void*>(AData));  // CNG only reads them
  while (ASize > 0) {
    const auto size = static_cast<ULONG>(std::min(ASize, kMaxUpdateBytes));
    if (!Succeeded(::BCryptHashData(FContext->Hash, bytes, size, 0)))
      throw std::runtime_error("SHA-256 update failed");
    bytes += size;
    ASize -= size;
  }
}

TSha256::TDigest TSha256::Final() {
  TDigest digest{};
  if (!Succeeded(
          ::BCryptFinishHash(FContext->Hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
    throw std::runtime_error("SHA-256 final failed");
  return digest;
}

}  // namespace dovrin::platform
