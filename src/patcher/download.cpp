#include "patcher/download.hpp"

#include <fcntl.h>
#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "patcher/verify.hpp"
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

// The download's bytes in a temporary file beside the target: ".starwake-<random>.part" in the
// target's directory, which no release names and which the game never loads. It replaces the
// target only through commit(); otherwise it is removed when the object goes.
class StagedFile {
 public:
  // Fails as opening the target would: a refused path, a directory or an unwritable file in its
  // place, or a missing directory. Error texts name the target.
  static Result<StagedFile> create(const platform::ConfinedDir& folder, std::string target) {
    mode_t mode = 0;
    // Opened only to learn its bits; a FIFO or device in its place must not hold up the open.
    if (auto existing = folder.openWrite(target, O_NONBLOCK | O_NOCTTY)) {
      auto st = existing->stat();
      if (!st) return platform::fail(st.error());
      // Only the permission bits: set-user-ID, set-group-ID or sticky on bytes from the server
      // would hand them the old file's privileges.
      mode = st->st_mode & 0777;
    } else if (existing.error().errnum() == ENOENT && !target.empty()) {
      mode = 0666 & ~platform::fileCreationMask();
    } else {
      return platform::fail(existing.error());
    }
    const auto slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    for (int attempt = 0;; ++attempt) {
      std::string temporary = dir + ".starwake-" + randomHex() + ".part";
      auto file = folder.openWrite(temporary, O_CREAT | O_EXCL, 0600);
      if (file) return StagedFile(folder, std::move(target), std::move(temporary), mode, std::move(*file));
      if (file.error().errnum() != EEXIST || attempt == 8) {
        return platform::fail(Error::fromErrno("open " + target + ": ", file.error().errnum()));
      }
    }
  }

  StagedFile(StagedFile&& other) noexcept
      : folder_(other.folder_),
        target_(std::move(other.target_)),
        temporary_(std::move(other.temporary_)),
        mode_(other.mode_),
        file_(std::move(other.file_)),
        pending_(std::exchange(other.pending_, false)) {}
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile() {
    if (pending_) discard();
  }

  const platform::File& file() const { return file_; }

  // Gives the file the target's permission bits, flushes it and renames it over the target.
  MaybeError commit() {
    auto st = file_.stat();
    if (!st) return st.error();
    if ((st->st_mode & 07777) != mode_) {
      if (auto e = file_.chmod(mode_)) return e;
    }
    if (auto e = file_.sync()) return e;
    if (auto e = file_.close()) return e;
    if (auto e = folder_->rename(temporary_, target_)) return e;
    pending_ = false;
    return std::nullopt;
  }

  MaybeError discard() {
    pending_ = false;
    file_.close();
    return folder_->remove(temporary_);
  }

 private:
  StagedFile(const platform::ConfinedDir& folder, std::string target, std::string temporary, mode_t mode,
             platform::File file)
      : folder_(&folder),
        target_(std::move(target)),
        temporary_(std::move(temporary)),
        mode_(mode),
        file_(std::move(file)) {}

  static std::string randomHex() {
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
      // O_EXCL still keeps a clash from touching anything; a clock makes one unlikely.
      auto now = std::chrono::steady_clock::now().time_since_epoch().count();
      std::memcpy(bytes, &now, sizeof bytes);
    }
    return platform::toHex(bytes);
  }

  const platform::ConfinedDir* folder_;
  std::string target_;
  std::string temporary_;
  mode_t mode_;
  platform::File file_;
  bool pending_ = true;
};

}  // namespace

platform::MaybeError fetchAndWriteFile(const std::string& versionString, const platform::ConfinedDir& gameFolder,
                                       const std::string& mirrorBaseUrl, const DownloadProgress& progress,
                                       shared::FileDetails file) {
  namespace url = platform::url;
  const std::string version = url::escapeSegment(versionString);
  const std::string id = url::escapeSegment(file.Id);
  const std::string address = url::join(mirrorBaseUrl, {"/Patches", version, id}).value_or("");

  auto response = platform::http::Client::defaultClient().get(address);
  if (!response) {
    platform::logf("Failed to fetch file %s: %s\n", file.FileName, response.error().text());
    return response.error();
  }
  // Declared before the file, so the file is closed first and the body second.
  std::unique_ptr<platform::http::Body> body = std::move(response->body);
  if (response->status != 200) return Error("failed to fetch file " + file.FileName);

  auto staged = StagedFile::create(gameFolder, relativePath(file));
  if (!staged) return staged.error();

  platform::Sha256 hash;
  std::vector<std::byte> buffer(kDownloadPieceSize);
  std::int64_t total = 0;
  std::int64_t writtenBack = 0;
  bool stop = false;
  for (;;) {
    platform::http::ReadResult piece = body->read(buffer);
    if (piece.n > 0) {
      const auto bytes = std::span<const std::byte>(buffer).first(piece.n);
      if (auto e = staged->file().writeAll(bytes)) return Error::wrap("failed writing to disk (full?): ", *e);
      hash.update(bytes);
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

  const std::string digest = hash.finishHex();
  if (digest == file.CheckSum) {
    if (auto e = staged->commit()) return Error::wrap("failed writing to disk (full?): ", *e);
    return std::nullopt;
  }
  if (auto e = staged->discard()) platform::logf("Error when removing hash-mismatched file: %s\n", e->text());
  return Error("hash mismatch on downloaded " + file.FileName + " (expected: " + file.CheckSum +
               ", received: " + digest + ")");
}

}  // namespace patcher
