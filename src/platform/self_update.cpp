#include "platform/self_update.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/file.hpp"
#include "platform/log.hpp"

namespace platform::selfupdate {
namespace {

class RealFileSystem final : public FileSystem {
 public:
  MaybeError writeNew(const std::string& path, std::span<const std::byte> data,
                      unsigned mode) override {
    // On disk before the rename makes it the executable, so a crash cannot leave an empty one.
    auto staged = AtomicFile::create(path, static_cast<mode_t>(mode) & ~fileCreationMask());
    if (!staged) return staged.error();
    if (auto e = staged->file().writeAll(data)) return e;
    return staged->commit();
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

Result<minisign::Verifier> loadSignature(std::string_view url, std::string_view publicKey) {
  auto key = minisign::parsePublicKey(publicKey);
  if (!key) return fail(key.error());
  auto response = http::Client::defaultClient().get(url);
  if (!response) return fail(response.error());
  if (response->status != 200) {
    return fail("signature request answered status " + std::to_string(response->status));
  }
  auto text = http::readAll(*response->body, kMaxSignatureSize);
  if (!text) return fail(Error::wrap("reading the signature: ", text.error()));
  auto signature = minisign::parseSignature(*text);
  if (!signature) return fail(signature.error());
  return minisign::Verifier(*key, std::move(*signature));
}

MaybeError apply(http::Body& body, const minisign::Verifier& verifier,
                 const ApplyOptions& options) {
  FileSystem& fs = options.fileSystem ? *options.fileSystem : FileSystem::real();

  auto data = http::readAll(body, options.maxSize);
  if (!data) return Error::wrap("reading the new executable: ", data.error());
  auto bytes = std::as_bytes(std::span(*data));
  if (auto e = verifier.verify(bytes)) return e;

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

  // The target must name an executable at every moment, so that a process killed in the middle
  // still leaves one to start. Moving the old file aside and then the new one in would leave a
  // gap between the two renames. Instead the old file gets a second name (a hard link) while the
  // target keeps naming it, and one rename, which the kernel performs atomically, puts the new
  // file in its place. A crash at any step leaves the target as either the old or the new
  // executable, plus at worst stale staged or old names, which the next update clears first.
  for (const auto& stale : {staged, old}) {
    if (auto e = removeIfThere(fs, stale)) return Error::wrap("removing a stale file: ", *e);
  }
  if (auto e = fs.writeNew(staged, bytes, 0755)) {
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
