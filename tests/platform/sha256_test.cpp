/*
 * Tests the Sha256 hasher and the file hashing helpers: known digests however the input is
 * chunked, that finishing starts the hash over, agreement with the system's sha256sum on a random
 * file read with different buffer sizes, and that a failed read is reported and does not spoil the
 * hasher's next file.
 */
#include "platform/sha256.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Views a string's characters as bytes without copying them.
std::span<const std::byte> bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

TEST(Sha256, KnownDigestsWhateverTheChunking) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // Pieces of 1, 63, 64 and 131072 bytes fall just short of, exactly on, and far past the
    // 64-byte block boundary.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{131072}}) {
      SCOPED_TRACE(testing::Message() << c.input.size() << " bytes in pieces of " << chunk);
      platform::Sha256 hash;
      // For the empty input the loop never runs, so finishHex must work without any update.
      for (std::size_t at = 0; at < c.input.size(); at += chunk) {
        hash.update(bytes(std::string_view(c.input).substr(at, chunk)));
      }
      EXPECT_EQ(hash.finishHex(), c.digest);
    }
  }
}

TEST(Sha256, FinishStartsOver) {
  platform::Sha256 hash;
  hash.update(bytes("first"));
  // finish discards "first", so the next digest is of "abc" alone.
  hash.finish();
  hash.update(bytes("abc"));
  EXPECT_EQ(hash.finishHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Agrees with the system's sha256sum on a file of several buffers plus a ragged end.
TEST(Sha256, HashFileMatchesSha256sum) {
  char path[] = "/tmp/sha-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  // Three full reads of kHashReadSize plus 12345 more bytes, so the last read comes back short.
  std::vector<char> data(3 * platform::kHashReadSize + 12345);
  // A fixed seed makes the data the same on every run.
  std::mt19937 rng(7);
  for (char& c : data) c = static_cast<char>(rng());
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::close(fd);

  std::string expected;
  {
    std::string cmd = std::string("sha256sum ") + path;
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // Zeroed, 65 bytes: the 64 hex digits sha256sum prints first, plus the terminator that lets it
    // become a string.
    char out[65] = {};
    ASSERT_EQ(std::fread(out, 1, 64, p), 64u);
    ::pclose(p);
    expected = out;
  }
  // Each hasher hashes the file twice, so state left from the first pass would show up in the
  // second digest.
  for (std::size_t readSize : {std::size_t{4096}, platform::kHashReadSize}) {
    platform::FileHasher hasher(readSize);
    for (int twice = 0; twice < 2; ++twice) {
      platform::File file(::open(path, O_RDONLY), path);
      auto digest = hasher.hash(file);
      ASSERT_TRUE(digest) << digest.error().text();
      EXPECT_EQ(*digest, expected);
    }
  }
  platform::File file(::open(path, O_RDONLY), path);
  EXPECT_EQ(platform::hashFile(file).value_or(""), expected);
  ::unlink(path);
}

// A failed read leaves nothing behind for the hasher's next file.
TEST(Sha256, HashFileReportsAReadFailureAndStartsOver) {
  platform::FileHasher hasher;
  // Opening a directory succeeds, but reading it fails with "Is a directory", which the hasher
  // reports with the file's name.
  platform::File dir(::open("/tmp", O_RDONLY | O_DIRECTORY), "/tmp");
  auto digest = hasher.hash(dir);
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().text(), "read /tmp: Is a directory");

  char path[] = "/tmp/sha-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  ::close(fd);
  platform::File file(::open(path, O_RDONLY), path);
  // The same hasher still gives the right digest for the next file after that failure.
  EXPECT_EQ(hasher.hash(file).value_or(""), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ::unlink(path);
}

}  // namespace
