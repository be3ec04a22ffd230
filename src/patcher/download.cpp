#include "patcher/download.hpp"

#include <fcntl.h>

#include <cerrno>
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

// The download's bytes staged beside the target (a name that no release uses and the game never
// loads), so that only a complete, matching file ever replaces it. Fails as opening the target
// would: a refused path, a directory or an unwritable file in its place, or a missing directory.
// Error texts name the target.
Result<platform::AtomicFile> stage(const platform::ConfinedDir& folder, const std::string& target) {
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
  auto parent = folder.openParent(target);
  if (!parent) return platform::fail(parent.error());
  const auto slash = target.rfind('/');
  std::string shownDir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  return platform::AtomicFile::create(std::move(parent->first), std::move(shownDir), std::move(parent->second),
                                      mode);
}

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

  auto staged = stage(gameFolder, relativePath(file));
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
