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

// Lower-case hexadecimal.
std::string toHex(std::span<const unsigned char> bytes);

// The size of the reads that FileHasher makes by default: 1 MiB or more keeps the hash, not the
// system calls, the bottleneck.
inline constexpr std::size_t kHashReadSize = std::size_t{1} << 20;

// Hashes whole files through one read buffer, never holding a file whole. One hasher serves any
// number of files, one after another. Reads and hashing take turns on the calling thread: a read
// of an installed file takes a fraction of the hash's time, so a second thread would overlap
// little and pay for every hand-over. (A download, which waits on the network, hashes beside it.)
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
