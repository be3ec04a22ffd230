#pragma once
// Release manifests: fetching one release's manifest from the official patch server.
#include <cstddef>
#include <optional>
#include <string_view>

#include "shared/version.hpp"

namespace patcher {

// Far above any real release (10,000 files make about 2 MB), so that an endless answer is cut
// off as a body that cannot be read instead of taking the memory.
inline constexpr std::size_t kMaxManifestSize = std::size_t{64} << 20;

// The manifest of the release `versionString`, from "/Patches/<escaped version string>" on the
// official server. None on every failure (no answer, a status other than 200, a body that cannot
// be read or does not decode); the caller learns no reason and nothing is logged. Blocks until
// the request has ended: background tasks only.
std::optional<shared::Version> fetchVersion(std::string_view versionString);

}  // namespace patcher
