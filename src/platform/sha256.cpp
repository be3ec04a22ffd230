#include "platform/sha256.hpp"

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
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
  EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr);
  return digest;
}

std::string Sha256::finishHex() { return toHex(finish()); }

namespace {

// How long a side of the hand-over spins before it sleeps. A piece takes some 100 us to hash on a
// fast link; waking a sleeping thread can take as long, and on a loaded machine much longer.
constexpr auto kSpin = std::chrono::microseconds(250);

// Waits while `state` holds `value`; returns what it holds then.
int waitWhile(const std::atomic<int>& state, int value) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  do {
    for (int i = 0; i < 64; ++i) {
      int now = state.load(std::memory_order_acquire);
      if (now != value) return now;
      __builtin_ia32_pause();
    }
  } while (std::chrono::steady_clock::now() < until);
  for (;;) {
    state.wait(value, std::memory_order_acquire);
    int now = state.load(std::memory_order_acquire);
    if (now != value) return now;
  }
}

enum : int { kIdle, kBusy, kQuit };

}  // namespace

struct BackgroundSha256::Shared {
  std::atomic<int> state{kIdle};
  std::span<const std::byte> piece;  // set by the owner while idle, read by the thread while busy
  Sha256 hash;
  std::jthread thread;  // last: starts once everything it uses exists

  Shared()
      : thread([this] {
          while (waitWhile(state, kIdle) == kBusy) {
            hash.update(piece);
            state.store(kIdle, std::memory_order_release);
            state.notify_one();
          }
        }) {}

  void waitIdle() const { waitWhile(state, kBusy); }
  void set(int value) {
    state.store(value, std::memory_order_release);
    state.notify_one();
  }
};

BackgroundSha256::BackgroundSha256() : shared_(std::make_unique<Shared>()) {}

BackgroundSha256::~BackgroundSha256() {
  shared_->waitIdle();
  shared_->set(kQuit);
  shared_->thread.join();
}

void BackgroundSha256::update(std::span<const std::byte> data) {
  shared_->waitIdle();
  shared_->piece = data;
  shared_->set(kBusy);
}

std::string BackgroundSha256::finishHex() {
  shared_->waitIdle();
  return shared_->hash.finishHex();
}

std::string toHex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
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
    if (*n == 0) return sha.finishHex();
    sha.update(std::span(buffer_).first(*n));
  }
}

Result<std::string> hashFile(const File& file) { return FileHasher().hash(file); }

}  // namespace platform
