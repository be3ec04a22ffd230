#pragma once
// Download of one release file from a mirror into the game folder, checked against its SHA-256.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/atomic_file.hpp"
#include "platform/confined_dir.hpp"
#include "platform/error.hpp"
#include "platform/http.hpp"
#include "shared/version.hpp"

namespace patcher {

// Told the bytes received and written so far for the file after every piece; false stops.
using DownloadProgress = std::function<bool(std::int64_t written)>;

// The largest piece read from the body and written at once.
inline constexpr std::size_t kDownloadPieceSize = 131072;

// Where a download hashes its pieces: on a thread of its own beside the transfer (the patcher's
// way), or inline between the reads (kept only so a benchmark can compare the two).
enum class DownloadHashing { besideTheTransfer, inline_ };

// Fetches <mirror>/Patches/<version>/<Id> and, on a 200 answer, writes it at the entry's
// relative path below `gameFolder` while hashing it; succeeds only when the digest equals
// `CheckSum`. The bytes go to a temporary file beside the target that replaces the target only
// once the digest matches, so a failed, stopped or mismatched download leaves the old file as it
// was. `progress` may be empty. Touches no widget. The file replaces the target before the call
// returns; with `commits`, the matching file is handed to it instead and replaces the target
// behind the caller (a failure of that then comes from the queue, see writeFailure()).
platform::MaybeError fetchAndWriteFile(const platform::http::Client& client, const std::string& versionString,
                                       const platform::ConfinedDir& gameFolder, const std::string& mirrorBaseUrl,
                                       const DownloadProgress& progress, shared::FileDetails file);
platform::MaybeError fetchAndWriteFile(const platform::http::Client& client, const std::string& versionString,
                                       const platform::ConfinedDir& gameFolder, const std::string& mirrorBaseUrl,
                                       const DownloadProgress& progress, shared::FileDetails file,
                                       DownloadHashing hashing, platform::CommitQueue* commits = nullptr);

// The request for the entry's bytes, sent at once, and fetchAndWriteFile() on it: a patch run
// sends each file's request while the file before it downloads, so that the mirror's time to
// answer is not waited out file by file. The request's failures come from the download.
platform::http::Request requestFile(const platform::http::Client& client, const std::string& versionString,
                                    const std::string& mirrorBaseUrl, const shared::FileDetails& file);
platform::MaybeError fetchAndWriteFile(platform::http::Request request, const platform::ConfinedDir& gameFolder,
                                       const DownloadProgress& progress, const shared::FileDetails& file,
                                       DownloadHashing hashing, platform::CommitQueue* commits = nullptr);

// A failure to write or commit a downloaded file, as the download reports it.
platform::Error writeFailure(platform::Error cause);

}  // namespace patcher
