// The build settings of the patcher that end-to-end tests start against their own local
// servers: the two origins come from the test's environment, so every test's servers listen on
// ports the system picks and two suites can run at once. Only test builds link this file; the
// self-update test builds it with a version and update key of its own.
#include <cstdlib>

#include "build_settings.hpp"

namespace {

// Unset, a start reaches a loopback port where nothing listens, never beyond the machine.
std::string origin(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : "http://127.0.0.1:9";
}

BuildSettings& settings() {
  static BuildSettings s{
      .officialBaseUrl = origin("STARWAKE_E2E_OFFICIAL_BASE_URL"),
      .patchNotesBaseUrl = origin("STARWAKE_E2E_PATCH_NOTES_BASE_URL"),
      .steamAppId = STARWAKE_E2E_STEAM_APP_ID,
      .version = STARWAKE_E2E_VERSION,
      .appId = STARWAKE_E2E_APP_ID,
      .updatePublicKey = STARWAKE_E2E_UPDATE_PUBLIC_KEY,
  };
  return s;
}

}  // namespace

const BuildSettings& buildSettings() { return settings(); }
void setBuildSettingsForTesting(BuildSettings s) { settings() = std::move(s); }
