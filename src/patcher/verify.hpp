#pragma once
// Verification of the installed files against a release manifest.
#include <string>
#include <vector>

#include "platform/confined_dir.hpp"
#include "shared/version.hpp"

namespace patcher {

// Where an entry lives below the game folder: `Path` and `FileName` joined with "/" and cleaned
// lexically (empty when both are empty). Verification and download both name files this way; the
// game folder refuses what would leave it.
std::string relativePath(const shared::FileDetails& file);

// The entries whose file is missing, unreadable or has another SHA-256 digest than `CheckSum`,
// in manifest order (an entry listed twice is checked twice). Reads only; logs one line per
// entry; touches no widget.
std::vector<shared::FileDetails> verifyAgainstVersion(shared::Version version, const platform::ConfinedDir& gameFolder);

}  // namespace patcher
