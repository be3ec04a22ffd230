#pragma once
// The decoder behind decode.hpp, free of <expected> so that the fuzz build (clang 14, whose
// C++23 support does not reach libstdc++'s <expected>) can compile it on its own.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/version.hpp"

namespace shared::detail {

// Containers nested deeper than this fail to decode. A manifest needs three levels.
inline constexpr std::size_t kMaxJsonDepth = 10000;

// A manifest that lists more files than this fails to decode. Each record costs about 170 bytes
// however little text it takes ("{}," is one), so the bytes a manifest may have would otherwise
// cost gigabytes; a game of this kind ships a few thousand files, the largest games tens of
// thousands.
inline constexpr std::size_t kMaxFileRecords = 100000;

// Each returns the failure text, or none when `out` holds the decoded value.
std::optional<std::string> decodeVersionInto(std::string_view body, Version& out);
std::optional<std::string> decodeStringListInto(std::string_view body,
                                                std::optional<std::vector<std::string>>& out);

}  // namespace shared::detail
