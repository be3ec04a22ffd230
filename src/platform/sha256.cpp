/*
 * Wraps an OpenSSL SHA-256 context so that Sha256 takes bytes through update and ends with finish.
 * finish re-initialises the context, so one object can hash many inputs. FileHasher pushes a file
 * through one reused buffer into a fresh Sha256.
 */
#include "platform/sha256.hpp"

#include <openssl/evp.h>

#include <new>
#include <vector>

namespace platform {

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
  Ctx() : md(EVP_MD_CTX_new()) {
    if (md == nullptr || EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  }
  ~Ctx() { EVP_MD_CTX_free(md); }
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::byte> data) {
  // Cannot fail for an initialised SHA-256 context.
  EVP_DigestUpdate(ctx_->md, data.data(), data.size());
}

Sha256::Digest Sha256::finish() {
  Digest digest{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx_->md, digest.data(), &size);
  // Re-initialising here lets the same object be used again: the next update starts a new hash
  // rather than extending the finished one.
  EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr);
  return digest;
}

std::string Sha256::finishHex() { return toHex(finish()); }

std::string toHex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // The high nibble comes first, so the byte 0xA7 becomes "a7".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

FileHasher::FileHasher(std::size_t readSize) : buffer_(readSize) {}

Result<std::string> FileHasher::hash(const File& file) {
  Sha256 sha;
  for (;;) {
    auto n = file.read(buffer_);
    if (!n) return fail(n.error());
    // A zero-byte read marks the end of the file. A failed read returns its error and drops the
    // partial hash.
    if (*n == 0) return sha.finishHex();
    sha.update(std::span(buffer_).first(*n));
  }
}

Result<std::string> hashFile(const File& file) { return FileHasher().hash(file); }

}  // namespace platform
