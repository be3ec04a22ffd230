#pragma once
// The release catalogue: the version strings a server publishes, their display names, and what
// the release select offers. The functions here touch no widget; AppState's catalogue load and
// the release select's change handler (catalogue.cpp) are the thin layer around them.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.hpp"

namespace patcher {

// A catalogue longer than this counts as a body that cannot be read.
inline constexpr std::size_t kCatalogueLimit = std::size_t{4} << 20;

// "100" is "VQR 1.0.0", "1002" "VQR 1.0.0-beta2", "100a" "VQR-a 1.0.0", "1003b" "VQR-b 1.0.0-beta3";
// any other form (lengths in bytes, ASCII digits only) is its own display name.
std::string versionStringToFriendlyName(std::string_view versionString);

// The version strings of "/Patches" below `baseUrl`, in the server's order. Fails when no
// answer came, the status was not 200, the body could not be read or was not an array of
// texts (the JSON null included). Logs nothing.
platform::Result<std::vector<std::string>> fetchCatalogue(const platform::http::Client& client,
                                                          std::string_view baseUrl);

struct ReleaseOptions {
  std::map<std::string, std::string> versions;  // display name to version string; a later equal name wins
  std::vector<std::string> options;             // display names in catalogue order, then the Vanilla entry
};
ReleaseOptions releaseOptions(const std::vector<std::string>& versionStrings, const std::string& vanillaEntry);

}  // namespace patcher
