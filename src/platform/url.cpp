/*
 * Takes URLs apart and puts them back together over libcurl's URL API. parse fills Parts with the
 * escaped text of each part, and format reassembles them. escapeSegment and escapeSpaces escape
 * text for paths and for the wire. join chains parse, path cleaning and format.
 */
#include "platform/url.hpp"

#include <curl/curl.h>

#include <memory>
#include <utility>

#include "platform/path.hpp"

namespace platform::url {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// This frees the libcurl-allocated text on every exit from part, including the early return.
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// The part as given; empty when absent.
std::string part(CURLU* u, CURLUPart which) {
  CurlText out;
  // A failed get or a null result is how an absent part becomes an empty string.
  if (curl_url_get(u, which, &out.text, 0) != CURLUE_OK || out.text == nullptr) return {};
  return out.text;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "%41" passes, while "%4G" fails, as does "%4" at the end of the text.
bool escapesAreWhole(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
    i += 2;
  }
  return true;
}

}  // namespace

std::optional<Parts> parse(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  // libcurl needs a terminated string; an embedded NUL would cut the URL short unseen.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // Any scheme parses (steam:// among them); the HTTP client refuses what it cannot fetch.
  // A space stays allowed outside the host (libcurl refuses it there).
  const unsigned flags = CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;
  // The copy into std::string supplies the terminating NUL that libcurl needs.
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(text).c_str(), flags) != CURLUE_OK) return std::nullopt;
  Parts parts{part(u.get(), CURLUPART_SCHEME), part(u.get(), CURLUPART_USER),  part(u.get(), CURLUPART_PASSWORD),
              part(u.get(), CURLUPART_HOST),   part(u.get(), CURLUPART_PORT),  part(u.get(), CURLUPART_PATH),
              part(u.get(), CURLUPART_QUERY),  part(u.get(), CURLUPART_FRAGMENT)};
  for (const std::string* p : {&parts.user, &parts.password, &parts.host, &parts.path, &parts.fragment}) {
    if (!escapesAreWhole(*p)) return std::nullopt;
  }
  if (parts.scheme.empty() || parts.host.empty()) return std::nullopt;
  return parts;
}

std::string format(const Parts& parts) {
  std::string out = parts.scheme + "://";
  // User information is written when either field is set, so a password without a user gives
  // ":pw@".
  if (!parts.user.empty() || !parts.password.empty()) {
    out += parts.user;
    if (!parts.password.empty()) out += ":" + parts.password;
    out += "@";
  }
  out += parts.host;
  if (!parts.port.empty()) out += ":" + parts.port;
  // A path "a/b" is written as "/a/b" so that it does not run into the host or port.
  if (!parts.path.empty() && parts.path.front() != '/') out += "/";
  out += parts.path;
  if (!parts.query.empty()) out += "?" + parts.query;
  if (!parts.fragment.empty()) out += "#" + parts.fragment;
  return out;
}

std::string escapeSegment(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  static constexpr std::string_view kept = "-._~$&+:=@";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 kept.find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high nibble comes first: '/' (0x2F) becomes "%2F" and a space becomes "%20".
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

std::string escapeSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ')
      out += "%20";
    else
      out.push_back(c);
  }
  return out;
}

std::optional<std::string> join(std::string_view base, const std::vector<std::string_view>& pieces) {
  auto parts = parse(base);
  if (!parts) return std::nullopt;
  // A URL's path is rooted, so ".." stops at the root; the root alone is left out.
  std::string path = "/" + parts->path;
  for (std::string_view piece : pieces) {
    path.push_back('/');
    path.append(piece);
  }
  path = platform::cleanPath(path);
  parts->path = path == "/" ? "" : std::move(path);
  return format(*parts);
}

}  // namespace platform::url
