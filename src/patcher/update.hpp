#pragma once
// The patcher's self-update: ask the official server for the latest patcher version and, when it
// differs from ours, replace our executable with the signed new one.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/self_update.hpp"

namespace patcher {

// The latest-version answer is one short version string; a body beyond this cannot be one and
// counts as unreadable, so an endless answer cannot take the memory.
inline constexpr std::size_t kMaxVersionAnswerSize = 4 * 1024;

// True when an update should be applied: DISABLE_UPDATES is not true, the server answered 200
// and its answer, trimmed of white space, differs from `version`. Logs why otherwise.
bool checkForUpdates(std::string_view baseUrl, std::string_view version);

// Loads the signature, then the new executable from `baseUrl`, and has the applier check it
// against `publicKey` (minisign text form) and put it in place. `options` stay at their defaults
// except in tests, which point the target at a copy.
platform::MaybeError doUpdate(std::string_view baseUrl, std::string_view publicKey,
                              const platform::selfupdate::ApplyOptions& options = {});

// Hands an information dialog to the UI thread, given the translation keys of its title and
// message; it is shown over the main window.
using PostDialog = std::function<void(std::string_view titleKey, std::string_view messageKey)>;

struct SelfUpdateSettings {
  std::string baseUrl;    // the official server's
  std::string version;    // the patcher's version string in effect after start-up
  std::string publicKey;  // the update public key
  PostDialog postDialog;
  platform::selfupdate::ApplyOptions applyOptions;
};

// The whole of AppState::selfUpdate, run once on its background task: check, update, log the
// outcome, and post the success dialog or, when the rollback failed too, the failure dialog.
// AppState::selfUpdate calls it with the official base URL, its version string,
// buildSettings().updatePublicKey and a PostDialog that posts an information dialog with the
// translated texts over `window`.
void runSelfUpdate(const SelfUpdateSettings& settings);

}  // namespace patcher
