/*
 * Checks each manifest entry's file below the game folder against its SHA-256 checksum and
 * collects references to the entries that fail, logging one line per entry. A single hasher serves
 * every file.
 */
#include "patcher/verify.hpp"

#include "platform/log.hpp"
#include "platform/path.hpp"
#include "platform/sha256.hpp"

namespace patcher {

std::string relativePath(const shared::FileDetails& file) { return platform::joinPath(file.Path, file.FileName); }

FileRefs verifyAgainstVersion(const shared::Version& version, const platform::ConfinedDir& gameFolder) {
  platform::logLine("Checking files against manifest for version " + version.PatchVersion);
  FileRefs mismatched;
  platform::FileHasher hasher;
  for (const shared::FileDetails& entry : version.FileDetails) {
    // Opening goes through the confined folder, so an entry whose path would leave it fails here
    // and counts as missing.
    auto file = gameFolder.openRead(relativePath(entry));
    if (!file) {
      platform::logf("File '%s' isn't as expected (wanted: %s, current: [doesn't exist])\n", entry.FileName,
                     entry.CheckSum);
      mismatched.push_back(entry);
      continue;
    }
    // A FIFO or device opened without waiting; it has no content to check and may never end.
    platform::MaybeError notRegular = file->expectRegular();
    auto digest = notRegular ? platform::Result<std::string>(platform::fail(*notRegular)) : hasher.hash(*file);
    if (!digest) {
      platform::logf("File '%s' isn't as expected (wanted: %s, current: [???])\n", entry.FileName, entry.CheckSum);
      mismatched.push_back(entry);
    } else if (*digest == entry.CheckSum) {
      platform::logf("File '%s' is as expected on disk with wanted sum %s\n", entry.FileName, entry.CheckSum);
    } else {
      platform::logf("File '%s' isn't as expected (wanted: %s, current: %s)\n", entry.FileName, entry.CheckSum,
                     *digest);
      mismatched.push_back(entry);
    }
  }
  return mismatched;
}

}  // namespace patcher
