#pragma once
// Release manifests: fetching one release's manifest from the official patch server.
#include <optional>
#include <string_view>

#include "shared/version.hpp"

namespace patcher {

// The manifest of the release `versionString`, from "/Patches/<escaped version string>" on the
// official server. None on every failure (no answer, a status other than 200, a body that cannot
// be read or does not decode); the caller learns no reason and nothing is logged. Blocks until
// the request has ended: background tasks only.
std::optional<shared::Version> fetchVersion(std::string_view versionString);

}  // namespace patcher
