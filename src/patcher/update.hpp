#pragma once
// The patcher's self-update: ask the official server for the latest patcher version and, when it
// differs from ours, replace our executable with the signed new one.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/http.hpp"
#include "platform/self_update.hpp"
#include "platform/translations.hpp"

namespace patcher {

// The latest-version answer is one short version string; a body beyond this cannot be one and
// counts as unreadable, so an endless answer cannot take the memory.
inline constexpr std::size_t kMaxVersionAnswerSize = 4 * 1024;

// True when an update should be applied: DISABLE_UPDATES is not true, the server answered 200
// and its answer, trimmed of white space, differs from `version`. Logs why otherwise.
bool checkForUpdates(const platform::http::Client& client, std::string_view baseUrl, std::string_view version);

// Loads the signature, then the new executable from `baseUrl`, and has the applier check it
// against `publicKey` (minisign text form) and put it in place. `options` stay at their defaults
// except in tests, which point the target at a copy.
platform::MaybeError doUpdate(const platform::http::Client& client, std::string_view baseUrl,
                              std::string_view publicKey, const platform::selfupdate::ApplyOptions& options = {});

// Hands an information dialog with the texts of these two keys to the UI thread.
using PostDialog = std::function<void(platform::TranslationKey title, platform::TranslationKey message)>;

struct SelfUpdateSettings {
  const platform::http::Client& client;
  std::string baseUrl;    // the official server's
  std::string version;    // the patcher's version string in effect after start-up
  std::string publicKey;  // the update public key
  PostDialog postDialog;
  platform::selfupdate::ApplyOptions applyOptions;
};

// The whole self-update, run once on a background task: check, update, log the outcome, and post
// the success dialog or, when the rollback failed too, the failure dialog.
void runSelfUpdate(const SelfUpdateSettings& settings);

}  // namespace patcher
