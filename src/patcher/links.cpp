// The Vanilla restore behind the Patch button and the patch-notes button: both open a URL with
// the desktop's handler and wait for nothing.
#include "patcher/links.hpp"

#include "build_settings.hpp"
#include "patcher/app_state.hpp"
#include "platform/log.hpp"
#include "platform/translations.hpp"
#include "platform/url.hpp"

namespace patcher {
namespace {

// Opens `link` once it parses as a URL; a space in it goes out escaped, so that every opener
// takes the link whole.
platform::MaybeError openLink(toolkit::App& app, const std::string& link) {
  if (!platform::url::parse(link)) return platform::Error("not a valid URL: " + link);
  return app.openUrl(platform::url::escapeSpaces(link));
}

}  // namespace

std::string steamValidateUrl(std::string_view steamAppId) { return "steam://validate/" + std::string(steamAppId); }

std::string patchNotesUrl(std::string_view siteBaseUrl, std::string_view versionString) {
  return std::string(siteBaseUrl) + "/patchnotes/" + std::string(versionString) + ".html";
}

void AppState::restoreVanilla() {
  const std::string link = steamValidateUrl(buildSettings().steamAppId);
  platform::logLine("Patching back to Vanilla via validation link");
  auto error = openLink(app, link);
  if (error) platform::logf("Error when opening validation link: %s\n", error->text());
  // Telling the player that Steam restores the game is only true once the link has gone out.
  app.post([this, opened = !error] {
    outputLabel->show();
    outputLabel->setText(opened ? platform::tr("BackToVanilla") : platform::tr("SteamLinkFailed"));
  });
}

void AppState::onPatchNotesPressed() {
  auto release = selectedVersion.load();
  if (!release) return;
  if (auto error = openLink(app, patchNotesUrl(buildSettings().patchNotesBaseUrl, release->PatchVersion)))
    platform::logf("Error when opening patchnotes link: %s\n", error->text());
}

}  // namespace patcher
