#pragma once
// Streaming SHA-256 (OpenSSL EVP, which uses the CPU's SHA instructions where it has them).
#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/file.hpp"

namespace platform {

class Sha256 {
 public:
  static constexpr std::size_t kDigestSize = 32;
  using Digest = std::array<unsigned char, kDigestSize>;

  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::byte> data);
  // The digest of everything fed so far; the hash then starts over.
  Digest finish();
  // The same, as 64 lower-case hexadecimal digits.
  std::string finishHex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// SHA-256 on a thread of its own: update() hands a piece over and returns, so that the caller can
// fetch the next piece while this one is hashed. Pieces are hashed one at a time, in order.
class BackgroundSha256 {
 public:
  BackgroundSha256();
  ~BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  // Waits until the previous piece is hashed, then starts on `data`, which must stay unchanged
  // until the next update() or finishHex().
  void update(std::span<const std::byte> data);
  // Waits for the last piece; the digest as 64 lower-case hexadecimal digits.
  std::string finishHex();

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

// Lower-case hexadecimal.
std::string toHex(std::span<const unsigned char> bytes);

// The size of the reads that FileHasher makes by default: 1 MiB or more keeps the hash, not the
// system calls, the bottleneck.
inline constexpr std::size_t kHashReadSize = std::size_t{1} << 20;

// Hashes whole files through one read buffer, never holding a file whole. One hasher serves any
// number of files, one after another. (Hashing on a second thread while the next piece is read
// gains little on a page-cached file and loses much on a loaded machine.)
class FileHasher {
 public:
  explicit FileHasher(std::size_t readSize = kHashReadSize);
  // The SHA-256 of the rest of `file`, lower-case hex; fails when a read fails.
  Result<std::string> hash(const File& file);

 private:
  std::vector<std::byte> buffer_;
};

// One file, with a hasher of its own.
Result<std::string> hashFile(const File& file);

}  // namespace platform
