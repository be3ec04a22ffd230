#pragma once
// Replacing the running executable with a downloaded one, after checking its minisign signature.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/atomic_file.hpp"
#include "platform/error.hpp"
#include "platform/http.hpp"
#include "platform/minisign.hpp"

namespace platform::selfupdate {

// The file-system steps of the swap, so tests can make any one of them fail.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Makes `staged`, which holds the whole new file and was created for `path`, the file at
  // `path`, flushed to disk; `path` names nothing until then.
  virtual MaybeError writeNew(const std::string& path, AtomicFile& staged) = 0;
  // Gives the file at `existing` a second name.
  virtual MaybeError link(const std::string& existing, const std::string& newPath) = 0;
  // Renames in one step, replacing whatever `to` names.
  virtual MaybeError rename(const std::string& from, const std::string& to) = 0;
  virtual MaybeError remove(const std::string& path) = 0;

  // The operating system's file system.
  static FileSystem& real();
};

// The signature answer is a few hundred bytes; anything far larger is not one.
inline constexpr std::size_t kMaxSignatureSize = 4 * 1024;
inline constexpr std::size_t kMaxExecutableSize = 512 * 1024 * 1024;

// GETs the minisign signature at `path` below `baseUrl` and keeps it with the public key (text
// form) for `apply`. The key is parsed first: a bad key fails before any request.
Result<minisign::Verifier> loadSignature(const http::Client& client, std::string_view baseUrl, const http::Path& path,
                                         std::string_view publicKey);

struct ApplyOptions {
  std::string targetPath;  // empty: the running executable's file
  FileSystem* fileSystem = nullptr;  // null: FileSystem::real()
  std::size_t maxSize = kMaxExecutableSize;
};

// Streams the new executable from `body` into a temporary file beside the target, checking it
// against `verifier` on the way (it is never held in memory whole), and only once it verifies
// puts it in place of the target. A failure before the swap leaves the target untouched; a failed swap is
// rolled back, and a failed rollback is an error of kind rollbackFailed carrying both failures.
MaybeError apply(http::Body& body, const minisign::Verifier& verifier,
                 const ApplyOptions& options = {});

// The file of the running executable, from /proc/self/exe.
Result<std::string> runningExecutable();

}  // namespace platform::selfupdate
