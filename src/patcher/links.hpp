#pragma once
// The two links that hand the player to other programs: Steam's validation of the game, which
// returns it to Vanilla, and a release's patch-notes page.
#include <string>
#include <string_view>

namespace patcher {

std::string steamValidateUrl(std::string_view steamAppId);
// The version string goes in as it is, unescaped: a "/" in it makes a deeper path.
std::string patchNotesUrl(std::string_view siteBaseUrl, std::string_view versionString);

}  // namespace patcher
