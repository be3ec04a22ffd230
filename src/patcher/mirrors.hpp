#pragma once
// The mirror list from the official server and the choice of the fastest server by ten pings
// each. The functions here touch no widget; AppState's mirror task and the server select's
// change handler (mirrors.cpp) are the thin layer around them.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.hpp"

namespace patcher {

inline constexpr int kPingsPerMirror = 10;
// Duration of each ping in whole milliseconds; -1 where that ping failed, 0 after it.
using PingSamples = std::array<std::int64_t, kPingsPerMirror>;

// A ping that has no answer within this time fails.
inline constexpr std::chrono::seconds kPingTimeout{5};
inline constexpr std::chrono::milliseconds kPauseAfterPing{100};
// Ping tasks running at once. Every entry still gets its ten pings, one after another; the cap
// only keeps a list of thousands of entries from asking for thousands of threads.
inline constexpr std::size_t kMaxConcurrentPings = 32;
// A mirror list longer than this counts as a body that cannot be read.
inline constexpr std::size_t kMirrorListLimit = std::size_t{4} << 20;

// The "/Mirror" body cut at every ";" (nothing trimmed, empty items kept), then the official
// base URL as the last entry.
std::vector<std::string> splitMirrorList(std::string_view body, std::string_view officialBaseUrl);

// The mirror list from the official server; on every failure the list of the official base URL
// alone, with a log line that says why.
std::vector<std::string> getMirrorsList(const platform::http::Client& client, std::string_view officialBaseUrl);

// Ten pings of "/Mirror/Ping" below `baseUrl`, one after another, stopping at the first failure.
PingSamples pingMirror(const platform::http::Client& pingClient, std::string_view baseUrl);

// The entry with the smallest integer average of ten samples (the earlier one on a tie), passing
// over every entry with a failed ping; the official base URL, with a log line, when none is left.
std::string chooseMirror(const std::vector<std::string>& list, const std::map<std::string, PingSamples>& results,
                         std::string_view officialBaseUrl);

// Pings every entry (a one-entry list is returned at once, unpinged) and chooses. Returns once
// every ping has ended.
std::string autoselectMirror(const std::vector<std::string>& list, std::string_view officialBaseUrl);

}  // namespace patcher
