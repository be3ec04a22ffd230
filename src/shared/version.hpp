#pragma once
// The release manifest as the patch server sends it. Plain values: a decoded Version is never
// changed afterwards; holders replace the whole record.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shared {

// One file of a release. JSON keys: id, fileName, path, checkSum, fileSize, lastUpdateDate.
struct FileDetails {
  std::string Id{};        // last path segment of the file's download URL
  std::string FileName{};  // name inside its directory
  std::string Path{};      // directory relative to the game folder; empty for the folder itself
  std::string CheckSum{};  // SHA-256 of the content, 64 lower-case hex digits
  std::int64_t FileSize = 0;
  std::string LastUpdateDate{};  // carried, never read

  friend bool operator==(const FileDetails&, const FileDetails&) = default;
};

// One release. JSON keys: patchVersion, fileDetails.
struct Version {
  std::string PatchVersion{};
  std::vector<shared::FileDetails> FileDetails{};  // in manifest order

  friend bool operator==(const Version&, const Version&) = default;
};

// The version string of the pseudo-release that stands for the unpatched game (never translated).
inline constexpr std::string_view kVanillaVersionString = "Vanilla";

// The pseudo-release: "Vanilla" and no files. Never fetched.
Version vanillaVersion();

}  // namespace shared
