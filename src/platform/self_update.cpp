#include "platform/self_update.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/file.hpp"
#include "platform/log.hpp"

namespace platform::selfupdate {
namespace {

class RealFileSystem final : public FileSystem {
 public:
  MaybeError writeNew(const std::string&, AtomicFile& staged) override {
    // On disk before the rename makes it the executable, so a crash cannot leave an empty one.
    return staged.commit();
  }

  MaybeError link(const std::string& existing, const std::string& newPath) override {
    if (::link(existing.c_str(), newPath.c_str()) != 0) {
      return Error::fromErrno("link " + existing + " to " + newPath + ": ", errno);
    }
    return std::nullopt;
  }

  MaybeError rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return Error::fromErrno("rename " + from + " to " + to + ": ", errno);
    }
    return std::nullopt;
  }

  MaybeError remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return Error::fromErrno("remove " + path + ": ", errno);
    return std::nullopt;
  }
};

// Removes `path` if it exists.
MaybeError removeIfThere(FileSystem& fs, const std::string& path) {
  auto e = fs.remove(path);
  if (e && e->errnum() == ENOENT) return std::nullopt;
  return e;
}

// Receives the whole body into `staged` while `check` sees every byte, up to `maxSize` bytes.
MaybeError receive(http::Body& body, const File& staged, minisign::MessageCheck& check, std::size_t maxSize) {
  std::vector<std::byte> buffer(256 * 1024);
  std::size_t total = 0;
  for (;;) {
    http::ReadResult piece = body.read(buffer);
    if (piece.n > maxSize - total) {
      return Error::wrap("reading the new executable: ", Error("body larger than " + std::to_string(maxSize) + " bytes"));
    }
    const auto bytes = std::span<const std::byte>(buffer).first(piece.n);
    if (auto e = staged.writeAll(bytes)) return Error::wrap("writing the new executable: ", *e);
    check.update(bytes);
    total += piece.n;
    if (piece.error) return Error::wrap("reading the new executable: ", *piece.error);
    if (piece.end) return std::nullopt;
  }
}

}  // namespace

FileSystem& FileSystem::real() {
  static RealFileSystem fs;
  return fs;
}

Result<std::string> runningExecutable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("finding the running executable: " + ec.message());
  return path.string();
}

Result<minisign::Verifier> loadSignature(const http::Client& client, std::string_view baseUrl, const http::Path& path,
                                         std::string_view publicKey) {
  auto key = minisign::parsePublicKey(publicKey);
  if (!key) return fail(key.error());
  auto text = http::fetch(client, baseUrl, path, kMaxSignatureSize);
  if (!text) {
    const Error& e = text.error();
    if (e.kind() == ErrorKind::badStatus) return fail(Error::wrap("signature request answered ", e));
    if (e.kind() == ErrorKind::unreadableBody) return fail(Error::wrap("reading the signature: ", e));
    return fail(e);
  }
  auto signature = minisign::parseSignature(*text);
  if (!signature) return fail(signature.error());
  return minisign::Verifier(*key, std::move(*signature));
}

MaybeError apply(http::Body& body, const minisign::Verifier& verifier,
                 const ApplyOptions& options) {
  FileSystem& fs = options.fileSystem ? *options.fileSystem : FileSystem::real();

  std::string target = options.targetPath;
  if (target.empty()) {
    auto running = runningExecutable();
    if (!running) return running.error();
    target = *running;
  }
  std::filesystem::path targetPath(target);
  std::string dir = targetPath.parent_path().string();
  if (!dir.empty()) dir += '/';
  std::string name = targetPath.filename().string();
  std::string staged = dir + "." + name + ".new";
  std::string old = dir + "." + name + ".old";

  // The bytes go straight to a temporary file beside the target, which is removed on every way
  // out until it becomes the staged file.
  auto file = AtomicFile::create(staged, static_cast<mode_t>(0755) & ~fileCreationMask());
  if (!file) return Error::wrap("writing the new executable: ", file.error());
  minisign::MessageCheck check = verifier.check();
  if (auto e = receive(body, file->file(), check, options.maxSize)) return e;
  if (auto e = check.finish()) return e;

  // The target must name an executable at every moment, so that a process killed in the middle
  // still leaves one to start. Moving the old file aside and then the new one in would leave a
  // gap between the two renames. Instead the old file gets a second name (a hard link) while the
  // target keeps naming it, and one rename, which the kernel performs atomically, puts the new
  // file in its place. A crash at any step leaves the target as either the old or the new
  // executable, plus at worst stale staged or old names, which the next update clears first.
  for (const auto& stale : {staged, old}) {
    if (auto e = removeIfThere(fs, stale)) return Error::wrap("removing a stale file: ", *e);
  }
  if (auto e = fs.writeNew(staged, *file)) {
    return Error::wrap("writing the new executable: ", *e);
  }
  if (auto e = fs.link(target, old)) {
    (void)removeIfThere(fs, staged);
    return Error::wrap("keeping the old executable: ", *e);
  }
  if (auto moveFailure = fs.rename(staged, target)) {
    Error failure = Error::wrap("moving the new executable in: ", *moveFailure);
    // Puts the old executable back under the target's name. A failed rename leaves the target as
    // it was, so this usually changes nothing (rename between two names of one file is a no-op);
    // it matters when the target was changed anyway.
    if (auto rollbackFailure = fs.rename(old, target)) {
      // The staged and old files stay: the old one may be the only copy left.
      Error e = Error::wrap("", std::move(failure), ErrorKind::rollbackFailed);
      e.withSecondary(Error::wrap("rolling back: ", *rollbackFailure));
      return e;
    }
    (void)removeIfThere(fs, old);
    (void)removeIfThere(fs, staged);
    return failure;
  }
  if (auto e = removeIfThere(fs, old)) {
    // The update itself is complete; the leftover is cleared by the next one.
    logf("Could not remove the old executable: %s\n", e->text());
  }
  return std::nullopt;
}

}  // namespace platform::selfupdate
