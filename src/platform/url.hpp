#pragma once
// URL text handling for requests to the patch server.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::url {

// Escapes one path segment: ASCII letters, digits and - . _ ~ $ & + : = @ stay, every other
// byte becomes %XX (upper-case hex). The result never holds a slash.
std::string escapeSegment(std::string_view text);

// Joins already-escaped path pieces onto a base URL and cleans the path lexically ("." and
// ".." steps, repeated and trailing slashes); scheme, user, host, port, query and fragment stay.
// No URL when the base does not parse.
std::optional<std::string> join(std::string_view base, const std::vector<std::string_view>& pieces);

}  // namespace platform::url
