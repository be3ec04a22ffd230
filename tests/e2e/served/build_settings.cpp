// The build settings of the patcher that end-to-end tests start: the official server, the patch
// notes site and the update key come from the test's environment, so every test's servers
// listen on ports the system picks, two suites can run at once and one build serves every test.
// Only test builds link this file; the self-update test builds it once more with a newer version.
#include <cstdlib>

#include "build_settings.hpp"

namespace {

std::string fromEnvironment(const char* name, const char* unset) {
  const char* value = std::getenv(name);
  return value && *value ? value : unset;
}

BuildSettings& settings() {
  // Unset, a start reaches a loopback port where nothing listens, never beyond the machine, and
  // trusts no update.
  static BuildSettings s{
      .officialBaseUrl = fromEnvironment("STARWAKE_E2E_OFFICIAL_BASE_URL", "http://127.0.0.1:9"),
      .patchNotesBaseUrl = fromEnvironment("STARWAKE_E2E_PATCH_NOTES_BASE_URL", "http://127.0.0.1:9"),
      .steamAppId = STARWAKE_E2E_STEAM_APP_ID,
      // Without a version string, start-up takes the application metadata's.
      .version = std::getenv("STARWAKE_E2E_NO_VERSION") ? "" : STARWAKE_E2E_VERSION,
      .appId = STARWAKE_E2E_APP_ID,
      .updatePublicKey = fromEnvironment("STARWAKE_E2E_UPDATE_PUBLIC_KEY", ""),
  };
  return s;
}

}  // namespace

const BuildSettings& buildSettings() { return settings(); }
void setBuildSettingsForTesting(BuildSettings s) { settings() = std::move(s); }
