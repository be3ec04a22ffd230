// Which release the player patches to: the catalogue in the release select and the manifest of
// the release picked there.
#include "patcher/catalogue.hpp"

#include <algorithm>
#include <memory>

#include "build_settings.hpp"
#include "patcher/app_state.hpp"
#include "patcher/manifest.hpp"
#include "patcher/task.hpp"
#include "platform/log.hpp"
#include "platform/translations.hpp"
#include "shared/decode.hpp"

namespace patcher {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string versionStringToFriendlyName(std::string_view v) {
  const std::string unchanged(v);
  if (v.size() < 3 || v.size() > 5) return unchanged;
  if (!isDigit(v[0]) || !isDigit(v[1]) || !isDigit(v[2])) return unchanged;
  char beta = '0';
  std::optional<char> tag;
  if (v.size() == 4) {
    if (isDigit(v[3]))
      beta = v[3];
    else
      tag = v[3];
  } else if (v.size() == 5) {
    if (!isDigit(v[3])) return unchanged;
    beta = v[3];
    tag = v[4];
  }
  std::string name = "VQR";
  if (tag) name += std::string("-") + *tag;
  name += ' ';
  name += {v[0], '.', v[1], '.', v[2]};
  if (beta != '0') name += std::string("-beta") + beta;
  return name;
}

platform::Result<std::vector<std::string>> fetchCatalogue(const platform::http::Client& client,
                                                          std::string_view baseUrl) {
  auto body = platform::http::fetch(client, baseUrl, {"/Patches"}, kCatalogueLimit);
  if (!body) return platform::fail(std::move(body.error()));
  return shared::decodeStringList(*body);
}

ReleaseOptions releaseOptions(const std::vector<std::string>& versionStrings, const std::string& vanillaEntry) {
  ReleaseOptions result;
  for (const auto& versionString : versionStrings) {
    std::string name = versionStringToFriendlyName(versionString);
    result.versions[name] = versionString;
    result.options.push_back(std::move(name));
  }
  result.options.push_back(vanillaEntry);
  return result;
}

void AppState::populateVersionsList() {
  platform::logLine("Fetching available versions");
  const std::string mirror = selectedMirror.load();
  // A load that ends by an exception fails like one that got no catalogue.
  platform::Result<std::vector<std::string>> catalogue = platform::fail("the catalogue load ended by an exception");
  runCatching([&] {
    catalogue = fetchCatalogue(platform::http::Client::defaultClient(),
                               mirror.empty() ? buildSettings().officialBaseUrl : mirror);
  });
  // A catalogue from a server that is no longer selected is dropped: installing it last would
  // offer releases of a server the player left.
  if (!catalogue) {
    platform::logLine("Failed to retrieve versions");
    app.post([this, mirror] {
      if (selectedMirror.load() != mirror) return;
      // Where the player looks: the selection screen's label, not the patch status screen's.
      outputLabel->setText(platform::tr("ErrorFetchingVersions"));
    });
    return;
  }
  app.post([this, mirror, catalogue = std::move(*catalogue)] {
    if (selectedMirror.load() != mirror) return;
    installCatalogue(releaseOptions(catalogue, platform::tr("Vanilla")));
  });
}

void AppState::installCatalogue(ReleaseOptions loaded) {
  // A load that worked answers an earlier one that failed: its message no longer holds. A text
  // that a workflow has put there since stays.
  if (outputLabel->text() == platform::tr("ErrorFetchingVersions")) outputLabel->setText("");
  versions = std::move(loaded.versions);
  versionSelectList->setOptions(loaded.options);
  versionSelectList->refresh();
  const auto& options = versionSelectList->options();
  if (std::find(options.begin(), options.end(), versionSelectList->selected()) == options.end())
    versionSelectList->clearSelected();
}

void AppState::onVersionSelected(const std::string& name) {
  platform::logLine("Selected version " + name);
  // Every pick supersedes the manifest fetches of earlier ones.
  const std::uint64_t pick = ++versionPick_;
  if (name == platform::tr("Vanilla")) {
    selectedVersion.store(std::make_shared<const shared::Version>(shared::vanillaVersion()));
    enablePatchButtonIfReady();
    return;
  }
  selectedVersion.store(nullptr);
  enablePatchButtonIfReady();
  if (name.empty()) return;

  auto found = versions.find(name);
  std::string versionString = found == versions.end() ? "" : found->second;
  startTask([this, pick, versionString = std::move(versionString)] {
    // A fetch that ends by an exception fails like any other: no release.
    std::shared_ptr<const shared::Version> manifest;
    runCatching([&] {
      auto fetched =
          fetchVersion(platform::http::Client::defaultClient(), buildSettings().officialBaseUrl, versionString);
      // Silent: a failed fetch leaves no release selected, and nothing says why.
      if (fetched) manifest = std::make_shared<const shared::Version>(std::move(*fetched));
    });
    // Stored only while its pick is the current one, so the release patched is always the one
    // the select shows.
    app.post([this, pick, manifest = std::move(manifest)] {
      if (pick != versionPick_) return;
      selectedVersion.store(manifest);
      enablePatchButtonIfReady();
    });
  });
}

}  // namespace patcher
