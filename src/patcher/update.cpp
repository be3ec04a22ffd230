#include "patcher/update.hpp"

#include <array>
#include <cstdlib>

#include "platform/http.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"

namespace patcher {
namespace {

constexpr std::string_view kOs = "linux";
constexpr std::string_view kArch = "amd64";

// DISABLE_UPDATES counts only when it is one of the exact true texts; a false text, any other
// text (the empty one too) and an unset variable let the update run.
bool updatesDisabled() {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "true", "TRUE", "True"};
  const char* value = std::getenv("DISABLE_UPDATES");
  if (value == nullptr) return false;
  for (auto t : kTrue) {
    if (value == t) return true;
  }
  return false;
}

}  // namespace

bool checkForUpdates(std::string_view baseUrl, std::string_view version) {
  if (updatesDisabled()) {
    platform::logLine("Skipping update because of environment variable");
    return false;
  }
  platform::logLine("Checking for updates");
  // A base URL that does not join gives an empty URL, which fails like any request.
  std::string url = platform::url::join(baseUrl, {"/Patcher/GetLatestVersion"}).value_or("");
  auto response = platform::http::Client::defaultClient().get(url);
  if (!response) {
    platform::logf("Failed to check for updates: %s\n", response.error().text());
    return false;
  }
  if (response->status != 200) {
    platform::logLine("Non-okay status code when checking for updates");
    return false;
  }
  auto body = platform::http::readAll(*response->body, kMaxVersionAnswerSize);
  if (!body) {
    platform::logf("Failed to check for updates: %s\n", body.error().text());
    return false;
  }
  if (platform::trimSpace(*body) != version) return true;
  platform::logf("Launcher is already up-to-date (version %s)\n", version);
  return false;
}

platform::MaybeError doUpdate(std::string_view baseUrl, std::string_view publicKey,
                              const platform::selfupdate::ApplyOptions& options) {
  std::string base(baseUrl);
  std::string binaryUrl = fmt::sprintf("%s/Patcher/GetLatestBinary?os=%s&arch=%s", base, kOs, kArch);
  std::string signatureUrl =
      fmt::sprintf("%s/Patcher/GetLatestSignature?os=%s&arch=%s", base, kOs, kArch);

  auto verifier = platform::selfupdate::loadSignature(signatureUrl, publicKey);
  if (!verifier) return platform::Error::wrap("getting the latest signature: ", verifier.error());
  auto response = platform::http::Client::defaultClient().get(binaryUrl);
  if (!response) return platform::Error::wrap("getting updated version: ", response.error());
  // Any status goes on: whatever is not the signed executable fails the signature check.
  if (auto e = platform::selfupdate::apply(*response->body, *verifier, options)) {
    return platform::Error::wrap("attempting to update: ", std::move(*e));
  }
  return std::nullopt;
}

void runSelfUpdate(const SelfUpdateSettings& settings) {
  if (!checkForUpdates(settings.baseUrl, settings.version)) return;
  auto error = doUpdate(settings.baseUrl, settings.publicKey, settings.applyOptions);
  if (!error) {
    platform::logLine("Update completed successfully!");
    if (settings.postDialog) settings.postDialog("SuccessUpdatingTitle", "SuccessUpdatingExplanation");
    return;
  }
  const platform::Error* rollback = error->find(platform::ErrorKind::rollbackFailed);
  if (rollback != nullptr && rollback->secondary() != nullptr) {
    platform::logf("Error while attempting to update and rollback failed: %s\n", error->text());
    if (settings.postDialog) settings.postDialog("ErrorUpdatingTitle", "ErrorUpdatingExplanation");
    return;
  }
  platform::logf("Error while attempting to update: %s\n", error->text());
}

}  // namespace patcher
