#pragma once
// Release manifests: fetching one release's manifest from the official patch server.
#include <cstddef>
#include <string_view>

#include "platform/error.hpp"
#include "platform/http.hpp"
#include "shared/version.hpp"

namespace patcher {

// Far above any real release (10,000 files make about 2 MB), so that an endless answer is cut
// off as a body that cannot be read instead of taking the memory.
inline constexpr std::size_t kMaxManifestSize = std::size_t{64} << 20;

// The manifest of the release `versionString`, from "/Patches/<escaped version string>" below
// `officialBaseUrl`. Fails when no answer came, the status was not 200, or the body could not be
// read or does not decode; logs nothing. Blocks until the request has ended: background tasks
// only.
platform::Result<shared::Version> fetchVersion(const platform::http::Client& client, std::string_view officialBaseUrl,
                                               std::string_view versionString);

}  // namespace patcher
