#pragma once
// Verification of the installed files against a release manifest.
#include <functional>
#include <string>
#include <vector>

#include "platform/confined_dir.hpp"
#include "shared/version.hpp"

namespace patcher {

// Where an entry lives below the game folder: `Path` and `FileName` joined with "/" and cleaned
// lexically (empty when both are empty). Verification and download both name files this way; the
// game folder refuses what would leave it.
std::string relativePath(const shared::FileDetails& file);

// The entries of `version` whose file is missing, unreadable or has another SHA-256 digest than
// `CheckSum`, in manifest order (an entry listed twice is checked twice). They refer into
// `version`, which must outlive them: a release of thousands of files is not copied. Reads only;
// logs one line per entry; touches no widget.
using FileRefs = std::vector<std::reference_wrapper<const shared::FileDetails>>;
FileRefs verifyAgainstVersion(const shared::Version& version, const platform::ConfinedDir& gameFolder);
FileRefs verifyAgainstVersion(const shared::Version&& version, const platform::ConfinedDir& gameFolder) = delete;

}  // namespace patcher
