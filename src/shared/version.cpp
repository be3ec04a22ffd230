/*
 * Builds the pseudo-release that stands for the unpatched game.
 */
#include "shared/version.hpp"

namespace shared {

// Copies the constant into an owned string; the file list stays empty.
Version vanillaVersion() { return Version{.PatchVersion = std::string(kVanillaVersionString), .FileDetails = {}}; }

}  // namespace shared
