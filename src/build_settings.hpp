#pragma once
// Values fixed when an executable is built (CMake cache variables; README.md lists them). Each
// executable links its own set, so test and demo builds can point at a local patch server.
#include <string>

struct BuildSettings {
  std::string officialBaseUrl;    // HTTPS origin of the official patch server, no trailing slash
  std::string patchNotesBaseUrl;  // site serving /patchnotes/<version>.html
  std::string steamAppId;
  std::string version;
  std::string appId;            // reverse-domain id; names the preferences folder
  std::string updatePublicKey;  // minisign public key, text form (two lines)
};

const BuildSettings& buildSettings();
// Tests only, before anything reads the settings.
void setBuildSettingsForTesting(BuildSettings settings);
