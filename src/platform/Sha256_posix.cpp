// SHA-256 through OpenSSL's EVP digest interface.
#include "platform/Sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace dovrin::platform {

TSha256::TSha256() : FContext(::EVP_MD_CTX_new()) {
  if (FContext == nullptr) throw std::runtime_error("cannot allocate a SHA-256 context");
  if (::EVP_DigestInit_ex(FContext, ::EVP_sha256(), nullptr) != 1) {
    ::EVP_MD_CTX_free(FContext);
    throw std::runtime_error("cannot start a SHA-256 digest");
  }
}

TSha256::~TSha256() { ::EVP_MD_CTX_free(FContext); }

void TSha256::Update(const void* AData, size_t ASize) {
  if (::EVP_DigestUpdate(FContext, AData, ASize) != 1)
    throw std::runtime_error("SHA-256 update failed");
}

TSha256::TDigest TSha256::Final() {
  TDigest digest{};
  unsigned int length = 0;
  if (::EVP_DigestFinal_ex(FContext, digest.data(), &length) != 1 || length != digest.size())
    throw std::runtime_error("SHA-256 final failed");
  return digest;
}

}  // namespace dovrin::platform
