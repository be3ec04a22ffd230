#pragma once
// URL text handling for requests to the patch server.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::url {

// A URL taken apart, every part in the escaped form in which it was given. Absent parts are
// empty; `scheme` is in lower case.
struct Parts {
  std::string scheme;
  std::string user;
  std::string password;
  std::string host;  // IPv6 addresses keep their brackets
  std::string port;
  std::string path;
  std::string query;
  std::string fragment;
};

// Parses an absolute URL of any scheme with libcurl's URL parser. No URL for control characters,
// a percent sign not followed by two hexadecimal digits, a missing scheme or a bad host (a space
// in it among them); a space elsewhere stays as given.
std::optional<Parts> parse(std::string_view text);
// The URL text of `parts`; a path that does not start with "/" gets one, an empty one none.
std::string format(const Parts& parts);

// Escapes one path segment: ASCII letters, digits and - . _ ~ $ & + : = @ stay, every other
// byte becomes %XX (upper-case hex). The result never holds a slash.
std::string escapeSegment(std::string_view text);

// `text` with every space as %20: the form a URL with spaces takes on the wire or on a command
// line, where a space would end it.
std::string escapeSpaces(std::string_view text);

// Joins already-escaped path pieces onto a base URL and cleans the path lexically ("." and
// ".." steps, repeated and trailing slashes); scheme, user, host, port, query and fragment stay.
// No URL when the base does not parse.
std::optional<std::string> join(std::string_view base, const std::vector<std::string_view>& pieces);

}  // namespace platform::url
