// The Vanilla restore behind the Patch button and the patch-notes button: both open a URL with
// the desktop's handler; the UI thread waits for nothing, the opener's outcome comes back as a
// UI step.
#include "patcher/links.hpp"

#include "build_settings.hpp"
#include "patcher/app_state.hpp"
#include "platform/log.hpp"
#include "platform/translations.hpp"
#include "platform/url.hpp"

namespace patcher {
namespace {

// Opens `link` once it parses as a URL; `outcome` follows as a UI step once the opener started;
// a space in it goes out escaped, so that every opener takes the link whole.
platform::MaybeError openLink(toolkit::App& app, const std::string& link, toolkit::App::OpenOutcome outcome) {
  if (!platform::url::parse(link)) return platform::Error("not a valid URL: " + link);
  return app.openUrl(platform::url::escapeSpaces(link), std::move(outcome));
}

}  // namespace

std::string steamValidateUrl(std::string_view steamAppId) { return "steam://validate/" + std::string(steamAppId); }

std::string patchNotesUrl(std::string_view siteBaseUrl, std::string_view versionString) {
  return std::string(siteBaseUrl) + "/patchnotes/" + std::string(versionString) + ".html";
}

void AppState::restoreVanilla() {
  const std::string link = steamValidateUrl(buildSettings().steamAppId);
  platform::logLine("Patching back to Vanilla via validation link");
  // Telling the player that Steam restores the game is only true once the opener has handed the
  // link on: one that starts and then finds no handler for steam:// fails as surely as one that
  // cannot start.
  auto say = [this](bool handedOn) {
    outputLabel->show();
    outputLabel->setText(handedOn ? platform::tr("BackToVanilla") : platform::tr("SteamLinkFailed"));
  };
  auto outcome = [say](const platform::MaybeError& failure) {
    if (failure) platform::logf("Error when opening validation link: %s\n", failure->text());
    say(!failure);
  };
  if (auto error = openLink(app, link, outcome)) {
    platform::logf("Error when opening validation link: %s\n", error->text());
    app.post([say] { say(false); });
  }
}

void AppState::onPatchNotesPressed() {
  auto release = selectedVersion.load();
  if (!release) return;
  auto logFailure = [](const platform::MaybeError& failure) {
    if (failure) platform::logf("Error when opening patchnotes link: %s\n", failure->text());
  };
  if (auto error = openLink(app, patchNotesUrl(buildSettings().patchNotesBaseUrl, release->PatchVersion), logFailure))
    logFailure(error);
}

}  // namespace patcher
