#include "patcher/download.hpp"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "patcher/verify.hpp"
#include "platform/atomic_file.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "platform/sha256.hpp"
#include "platform/url.hpp"

namespace patcher {
namespace {

using platform::Error;
using platform::MaybeError;
using platform::Result;

constexpr std::int64_t kWritebackStep = std::int64_t{8} << 20;

// The pieces that are written and wait for the hash, or are being received.
constexpr std::size_t kRingPieces = 8;
// Pieces hashed inline before the hashing thread starts. A thread costs little to start, but a
// file that ends soon after must wait for it to be scheduled (to take the last pieces, then to
// be joined), which can take longer than a small file's whole transfer. Past this many pieces a
// file is long enough to repay it.
constexpr std::size_t kInlinePieces = 8;

// Pieces go round a small ring: the download receives and writes into the next free buffer
// while the hashing thread works through the filled ones, in order, so the time of a piece is
// the slowest of receiving, writing and hashing rather than their sum. Both sides block (never
// spin: where the cores are all in use, a spinning side takes the time the other needs), and
// each wakes the other only when it waits: the writer once half the ring is free again, so a
// hash-bound download does not pay a hand-over per piece. Until the thread runs, fill() hashes
// each piece itself. The thread is joined when the ring goes, whatever way the download ends.
class PieceRing {
 public:
  explicit PieceRing(DownloadHashing hashing)
      : buffers_(std::make_unique_for_overwrite<std::byte[]>(kRingPieces * kDownloadPieceSize)), beside_(hashing == DownloadHashing::besideTheTransfer) {}
  ~PieceRing() {
    if (!hasher_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    filled_.notify_one();
    hasher_.join();
  }
  PieceRing(const PieceRing&) = delete;
  PieceRing& operator=(const PieceRing&) = delete;

  // The buffer to receive the next piece into; waits while every buffer holds an unhashed piece.
  std::span<std::byte> next() {
    if (hasher_.joinable()) {
      std::unique_lock lock(mutex_);
      if (pending_ == kRingPieces) {
        writerWaits_ = true;
        freed_.wait(lock, [&] { return pending_ <= kRingPieces / 2; });
        writerWaits_ = false;
      }
    }
    return slot(head_);
  }

  // The first `n` bytes of the buffer from next() are written: hash them next.
  void fill(std::size_t n) {
    if (!hasher_.joinable()) {
      hash_.update(slot(head_).first(n));
      head_ = (head_ + 1) % kRingPieces;
      // Started with nothing pending, at a piece boundary of the ring.
      if (beside_ && ++inlined_ == kInlinePieces) hasher_ = std::thread([this, tail = head_] { hashPieces(tail); });
      return;
    }
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      sizes_[head_] = n;
      ++pending_;
      wake = hasherWaits_;
    }
    head_ = (head_ + 1) % kRingPieces;
    if (wake) filled_.notify_one();
  }

  // The digest of every piece filled, once the last is hashed.
  std::string finishHex() {
    if (hasher_.joinable()) {
      std::unique_lock lock(mutex_);
      writerWaits_ = true;
      freed_.wait(lock, [&] { return pending_ == 0; });
      writerWaits_ = false;
    }
    return hash_.finishHex();
  }

 private:
  std::span<std::byte> slot(std::size_t i) {
    return std::span(buffers_.get() + i * kDownloadPieceSize, kDownloadPieceSize);
  }

  void hashPieces(std::size_t tail) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (pending_ == 0 && !ending_) {
        hasherWaits_ = true;
        filled_.wait(lock, [&] { return pending_ > 0 || ending_; });
        hasherWaits_ = false;
      }
      if (ending_) return;
      const std::size_t n = sizes_[tail];
      lock.unlock();
      hash_.update(slot(tail).first(n));
      tail = (tail + 1) % kRingPieces;
      lock.lock();
      --pending_;
      if (writerWaits_ && (pending_ <= kRingPieces / 2)) freed_.notify_one();
    }
  }

  // Left uninitialised: a small file touches one piece of it, and zeroing all of it would cost
  // more than that file's whole write.
  std::unique_ptr<std::byte[]> buffers_;
  platform::Sha256 hash_;  // the hashing thread's while pieces are pending
  std::size_t head_ = 0;   // the writer's
  std::mutex mutex_;
  std::condition_variable filled_, freed_;
  std::array<std::size_t, kRingPieces> sizes_{};
  std::size_t pending_ = 0;
  bool hasherWaits_ = false, writerWaits_ = false, ending_ = false;
  const bool beside_;
  std::size_t inlined_ = 0;
  std::thread hasher_;
};

// The download's bytes staged beside the target (a name that no release uses and the game never
// loads), so that only a complete, matching file ever replaces it. Fails as opening the target
// would: a refused path, a directory or an unwritable file in its place, or a missing directory.
// Error texts name the target.
Result<platform::AtomicFile> stage(const platform::ConfinedDir& folder, const std::string& target) {
  std::optional<mode_t> mode;  // none: a new file's
  // Opened only to learn its bits; a FIFO or device in its place must not hold up the open.
  if (auto existing = folder.openWrite(target, O_NONBLOCK | O_NOCTTY)) {
    auto st = existing->stat();
    if (!st) return platform::fail(st.error());
    // Only the permission bits: set-user-ID, set-group-ID or sticky on bytes from the server
    // would hand them the old file's privileges.
    mode = st->st_mode & 0777;
  } else if (existing.error().errnum() != ENOENT || target.empty()) {
    return platform::fail(existing.error());
  }
  auto parent = folder.openParent(target);
  if (!parent) return platform::fail(parent.error());
  const auto slash = target.rfind('/');
  std::string shownDir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  return platform::AtomicFile::create(std::move(parent->first), std::move(shownDir), std::move(parent->second),
                                      mode);
}

}  // namespace

platform::Error writeFailure(platform::Error cause) {
  return Error::wrap("failed writing to disk (full?): ", std::move(cause));
}

platform::MaybeError fetchAndWriteFile(const platform::http::Client& client, const std::string& versionString,
                                       const platform::ConfinedDir& gameFolder, const std::string& mirrorBaseUrl,
                                       const DownloadProgress& progress, shared::FileDetails file) {
  return fetchAndWriteFile(client, versionString, gameFolder, mirrorBaseUrl, progress, std::move(file),
                           DownloadHashing::besideTheTransfer);
}

platform::MaybeError fetchAndWriteFile(const platform::http::Client& client, const std::string& versionString,
                                       const platform::ConfinedDir& gameFolder, const std::string& mirrorBaseUrl,
                                       const DownloadProgress& progress, shared::FileDetails file,
                                       DownloadHashing hashing, platform::CommitQueue* commits) {
  return fetchAndWriteFile(requestFile(client, versionString, mirrorBaseUrl, file), gameFolder, progress, file,
                           hashing, commits);
}

platform::http::Request requestFile(const platform::http::Client& client, const std::string& versionString,
                                    const std::string& mirrorBaseUrl, const shared::FileDetails& file) {
  namespace url = platform::url;
  return platform::http::send(client, mirrorBaseUrl,
                              {"/Patches", url::escapeSegment(versionString), url::escapeSegment(file.Id)});
}

platform::MaybeError fetchAndWriteFile(platform::http::Request request, const platform::ConfinedDir& gameFolder,
                                       const DownloadProgress& progress, const shared::FileDetails& file,
                                       DownloadHashing hashing, platform::CommitQueue* commits) {
  auto response = platform::http::open(std::move(request));
  if (!response) {
    if (response.error().kind() == platform::ErrorKind::badStatus)
      return Error("failed to fetch file " + file.FileName);
    platform::logf("Failed to fetch file %s: %s\n", file.FileName, response.error().text());
    return response.error();
  }
  // Declared before the file, so the file is closed first and the body second.
  std::unique_ptr<platform::http::Body> body = std::move(response->body);

  auto staged = stage(gameFolder, relativePath(file));
  if (!staged) return staged.error();

  PieceRing ring(hashing);
  std::int64_t total = 0;
  std::int64_t writtenBack = 0;
  bool stop = false;
  for (;;) {
    const std::span<std::byte> buffer = ring.next();
    platform::http::ReadResult piece = body->read(buffer);
    if (piece.n > 0) {
      const auto bytes = std::span<const std::byte>(buffer).first(piece.n);
      if (auto e = staged->file().writeAll(bytes)) return writeFailure(*e);
      ring.fill(piece.n);
      total += static_cast<std::int64_t>(piece.n);
      // Hand the written bytes to the device as the download goes, so that the flush before
      // the rename has little left to do.
      if (total - writtenBack >= kWritebackStep) {
        staged->file().startWriteback(writtenBack, total - writtenBack);
        writtenBack = total;
      }
      if (progress && !progress(total)) stop = true;
    }
    if (stop) return Error("ending download because the app has been closed");
    if (piece.end) break;
    if (piece.error) {
      platform::logf("Error while fetching file: %s\n", piece.error->text());
      return *piece.error;
    }
  }

  const std::string digest = ring.finishHex();
  if (digest == file.CheckSum) {
    if (commits != nullptr) {
      commits->add(std::move(*staged));
      return std::nullopt;
    }
    if (auto e = staged->commit()) return writeFailure(*e);
    return std::nullopt;
  }
  if (auto e = staged->discard()) platform::logf("Error when removing hash-mismatched file: %s\n", e->text());
  return Error("hash mismatch on downloaded " + file.FileName + " (expected: " + file.CheckSum +
               ", received: " + digest + ")");
}

}  // namespace patcher
