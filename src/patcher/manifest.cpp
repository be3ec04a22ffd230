/*
 * Fetches one release's manifest from the official patch server as a size-capped body and decodes
 * it into a Version; when the fetch fails, its error becomes the result and nothing is decoded.
 */
#include "patcher/manifest.hpp"

#include "platform/url.hpp"
#include "shared/decode.hpp"

namespace patcher {

platform::Result<shared::Version> fetchVersion(const platform::http::Client& client, std::string_view officialBaseUrl,
                                               std::string_view versionString) {
  auto body = platform::http::fetch(client, officialBaseUrl, {"/Patches", platform::url::escapeSegment(versionString)},
                                    kMaxManifestSize);
  if (!body) return platform::fail(std::move(body.error()));
  return shared::decodeVersion(*body);
}

}  // namespace patcher
