#pragma once
// The game's executable, under the two names that the patcher looks for.
#include <string_view>

namespace patcher {

// The entry that a game folder holds directly; the folder check compares it exactly.
inline constexpr std::string_view kGameExecutableName = "VORLITH.exe";
// A running game's short process name, lower-cased, for the running-game check.
inline constexpr std::string_view kGameProcessName = "vorlith.exe";

}  // namespace patcher
