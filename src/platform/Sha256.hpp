// SHA-256 of a byte stream through OpenSSL's EVP interface, which uses the CPU's SHA instructions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX, declared here to keep its headers out

namespace dovrin::platform {

class TSha256 {
 public:
  using TDigest = std::array<uint8_t, 32>;

  // Throws std::runtime_error when OpenSSL cannot start a digest (out of memory, no provider).
  TSha256();
  ~TSha256();
  TSha256(const TSha256&) = delete;
  TSha256& operator=(const TSha256&) = delete;

  // Throws std::runtime_error when OpenSSL refuses the data.
  void Update(const void* AData, size_t ASize);
  // The digest of everything passed to Update. Ends the computation: the object is not
  // reused afterwards. Throws std::runtime_error when OpenSSL fails.
  TDigest Final();

 private:
  evp_md_ctx_st* FContext = nullptr;
};

}  // namespace dovrin::platform
