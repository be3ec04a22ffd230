#include "patcher/manifest.hpp"

#include "build_settings.hpp"
#include "platform/http.hpp"
#include "platform/url.hpp"
#include "shared/decode.hpp"

namespace patcher {

std::optional<shared::Version> fetchVersion(std::string_view versionString) {
  const std::string segment = platform::url::escapeSegment(versionString);
  auto url = platform::url::join(buildSettings().officialBaseUrl, {"/Patches", segment});
  if (!url) return std::nullopt;
  auto response = platform::http::Client::defaultClient().get(*url);
  // The body closes with the response on every return below.
  if (!response || response->status != 200 || !response->body) return std::nullopt;
  auto body = platform::http::readAll(*response->body, kMaxManifestSize);
  if (!body) return std::nullopt;
  auto version = shared::decodeVersion(*body);
  if (!version) return std::nullopt;
  return std::move(*version);
}

}  // namespace patcher
