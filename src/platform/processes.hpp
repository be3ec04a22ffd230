#pragma once
// The running processes, by the short names the kernel keeps for them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace platform {

// Every running process's short name (the kernel's command name, at most 15 bytes, which a
// process may set itself), not the path of its executable. A process that ends while the list
// is made is left out; the listing fails only when /proc itself cannot be listed.
Result<std::vector<std::string>> processShortNames();

// The short name in the text of a /proc/<pid>/stat file: what stands between the first "(" and
// the last ")", since the name itself may hold either. None when the text has no such pair.
std::optional<std::string> shortNameFromStat(std::string_view stat);

}  // namespace platform
