/*
 * Runs the self-update as a chain of three steps. checkForUpdates can stop it early through
 * DISABLE_UPDATES, and otherwise compares the server's latest version text with ours. doUpdate
 * loads the signature, opens the new executable and hands both to the applier. runSelfUpdate calls
 * them in that order, logs the outcome, and posts a dialog only on success or on an error that
 * carries a rollback failure with a secondary error; other failures are only logged.
 */
#include "patcher/update.hpp"

#include <array>
#include <cstdlib>

#include "platform/log.hpp"
#include "platform/text.hpp"

namespace patcher {
namespace {

// Written directly after the base URL, neither joined nor escaped (operating system "linux",
// architecture "amd64").
constexpr std::string_view kSignaturePath = "/Patcher/GetLatestSignature?os=linux&arch=amd64";
constexpr std::string_view kBinaryPath = "/Patcher/GetLatestBinary?os=linux&arch=amd64";

// DISABLE_UPDATES counts only when it is one of the exact true texts; a false text, any other
// text (the empty one too) and an unset variable let the update run.
bool updatesDisabled() {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "true", "TRUE", "True"};
  const char* value = std::getenv("DISABLE_UPDATES");
  if (value == nullptr) return false;
  for (auto t : kTrue) {
    // value converts to a string_view here, so contents are compared, not pointers; "yes" or "true
    // " with a trailing space leaves updates on.
    if (value == t) return true;
  }
  return false;
}

}  // namespace

bool checkForUpdates(const platform::http::Client& client, std::string_view baseUrl, std::string_view version) {
  if (updatesDisabled()) {
    platform::logLine("Skipping update because of environment variable");
    return false;
  }
  platform::logLine("Checking for updates");
  // The answer is capped at kMaxVersionAnswerSize, so an oversized body comes back as an error
  // rather than as a version.
  auto latest = platform::http::fetch(client, baseUrl, {"/Patcher/GetLatestVersion"}, kMaxVersionAnswerSize);
  if (!latest) {
    // A non-200 answer gets its own short line; any other failure (connection, oversize) is logged
    // with its error text.
    if (latest.error().kind() == platform::ErrorKind::badStatus) {
      platform::logLine("Non-okay status code when checking for updates");
    } else {
      platform::logf("Failed to check for updates: %s\n", latest.error().text());
    }
    return false;
  }
  // Any difference counts, older as well as newer: with a server answer of "1.2.0\n" and a version
  // of "1.2.0", trimming makes them equal, so no update.
  if (platform::trimSpace(*latest) != version) return true;
  platform::logf("Launcher is already up-to-date (version %s)\n", version);
  return false;
}

platform::MaybeError doUpdate(const platform::http::Client& client, std::string_view baseUrl,
                              std::string_view publicKey, const platform::selfupdate::ApplyOptions& options) {
  namespace http = platform::http;
  auto verifier =
      platform::selfupdate::loadSignature(client, baseUrl, http::Path::verbatim(kSignaturePath), publicKey);
  // The verifier comes first, so nothing is downloaded when no valid signature can be had.
  if (!verifier) return platform::Error::wrap("getting the latest signature: ", verifier.error());
  // Any status goes on: whatever is not the signed executable fails the signature check.
  auto response = http::open(client, baseUrl, http::Path::verbatim(kBinaryPath), http::Accept::anyStatus);
  if (!response) return platform::Error::wrap("getting updated version: ", response.error());
  // The applier gets the open body stream and the verifier; its error is wrapped so the log shows
  // which stage failed.
  if (auto e = platform::selfupdate::apply(*response->body, *verifier, options)) {
    return platform::Error::wrap("attempting to update: ", std::move(*e));
  }
  return std::nullopt;
}

void runSelfUpdate(const SelfUpdateSettings& settings) {
  if (!checkForUpdates(settings.client, settings.baseUrl, settings.version)) return;
  auto error = doUpdate(settings.client, settings.baseUrl, settings.publicKey, settings.applyOptions);
  if (!error) {
    platform::logLine("Update completed successfully!");
    if (settings.postDialog) settings.postDialog("SuccessUpdatingTitle", "SuccessUpdatingExplanation");
    return;
  }
  // Only this case reaches the user as a failure dialog; a plain failed update is just logged
  // below.
  const platform::Error* rollback = error->find(platform::ErrorKind::rollbackFailed);
  if (rollback != nullptr && rollback->secondary() != nullptr) {
    platform::logf("Error while attempting to update and rollback failed: %s\n", error->text());
    if (settings.postDialog) settings.postDialog("ErrorUpdatingTitle", "ErrorUpdatingExplanation");
    return;
  }
  platform::logf("Error while attempting to update: %s\n", error->text());
}

}  // namespace patcher
