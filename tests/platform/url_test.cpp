/*
 * Checks the URL helpers with table-driven gtest cases. escapeSegment percent-encodes one path
 * segment, and join appends pieces to a base URL's path and cleans it. parse splits a URL into
 * parts that stay escaped, format puts them back together, and escapeSpaces encodes spaces only.
 * Each parameterised suite pairs an input with its exact expected output and has a PrintTo
 * overload, so a failure shows the input instead of raw bytes. Some join cases build their pieces
 * with escapeSegment, so a fault in escaping can also show up in the Paths suite.
 */
#include "platform/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using platform::url::escapeSegment;
using platform::url::join;

namespace {

// One escaping expectation. text is the raw segment and escaped is the exact output, with
// percent-escapes in upper-case hex such as "%2F".
struct EscapeCase {
  std::string text;
  std::string escaped;
};

// Names a failing case by its input alone. gtest finds this overload by argument-dependent lookup,
// because it sits in the same namespace as EscapeCase.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class Escape : public testing::TestWithParam<EscapeCase> {};

// Letters, digits and the ten marks - . _ ~ $ & + : = @ pass through unchanged. Every other byte
// becomes %XX, including ; , ? # %, the marks ! * ' ( ) [ ], control bytes and every byte from
// 0x80 up. A multi-byte sequence is escaped byte by byte, empty text stays empty, and "." and ".."
// come back unchanged rather than escaped.
TEST_P(Escape, KeepsTheTenMarksAndEncodesEveryOtherByte) {
  EXPECT_EQ(escapeSegment(GetParam().text), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Segments, Escape,
    testing::Values(EscapeCase{"1.0 b/2", "1.0%20b%2F2"}, EscapeCase{"a+b", "a+b"}, EscapeCase{"x:y@z", "x:y@z"},
                    EscapeCase{"-._~$&+:=@", "-._~$&+:=@"},
                    EscapeCase{"AZaz09", "AZaz09"}, EscapeCase{";,?#%", "%3B%2C%3F%23%25"},
                    EscapeCase{"!*'()[]", "%21%2A%27%28%29%5B%5D"}, EscapeCase{"\x01\n\x7f", "%01%0A%7F"},
                    EscapeCase{"\xc3\xa9", "%C3%A9"}, EscapeCase{"\xff", "%FF"}, EscapeCase{"", ""},
                    EscapeCase{".", "."}, EscapeCase{"..", ".."}));

// url is nullopt when the base cannot be parsed. pieces are appended in order, and one piece may
// hold several segments, such as "/Mirror/Ping".
struct JoinCase {
  std::string base;
  std::vector<std::string> pieces;
  std::optional<std::string> url;
};

void PrintTo(const JoinCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.base) << " + " << testing::PrintToString(c.pieces);
}

class Join : public testing::TestWithParam<JoinCase> {};

// join takes string_views, so the vector is rebuilt as views into the parameter's strings, which
// outlive the call.
TEST_P(Join, CleansThePathAndKeepsTheRest) {
  std::vector<std::string_view> pieces(GetParam().pieces.begin(), GetParam().pieces.end());
  EXPECT_EQ(join(GetParam().base, pieces), GetParam().url);
}

// Base for the first cases. It has no path, so each expected URL is this base followed by the
// cleaned path.
const std::string official = "https://patch.starwake.example";

// Three ".." after /Patches climb to the root and stop there, giving the bare base. Empty and "."
// segments vanish, and trailing slashes on the base or a piece are dropped. "%2E%2E" and "%2F"
// stay as escaped text and are not treated as dot segments or separators. The query and fragment
// of the base move after the new path. User info, port, IPv4 hosts and bracketed IPv6 hosts are
// kept.
INSTANTIATE_TEST_SUITE_P(
    Paths, Join,
    testing::Values(
        JoinCase{official, {"/Patches"}, official + "/Patches"},
        JoinCase{official, {"/Patches", escapeSegment("1.0 b/2")}, official + "/Patches/1.0%20b%2F2"},
        JoinCase{official, {"/Patches", "a+b"}, official + "/Patches/a+b"},
        JoinCase{official, {"/Patches", "x:y@z"}, official + "/Patches/x:y@z"},
        JoinCase{official, {"/Patches", ""}, official + "/Patches"},
        JoinCase{official, {"/Patches", "."}, official + "/Patches"},
        JoinCase{official, {"/Patches", ".."}, official},
        JoinCase{official, {"/Patches", "..", "..", ".."}, official},
        JoinCase{official, {"/Patches", "1.0", "id"}, official + "/Patches/1.0/id"},
        JoinCase{"https://mirror.example/", {"/Patches"}, "https://mirror.example/Patches"},
        // The root alone is left out.
        JoinCase{"https://mirror.example/", {}, "https://mirror.example"},
        JoinCase{"https://mirror.example/a/", {"..", ".."}, "https://mirror.example"},
        JoinCase{"https://mirror.example/a/%2E%2E", {}, "https://mirror.example/a/%2E%2E"},
        JoinCase{"https://mirror.example/files", {"/Patches"}, "https://mirror.example/files/Patches"},
        JoinCase{"https://mirror.example/files/", {"/Mirror/Ping"}, "https://mirror.example/files/Mirror/Ping"},
        JoinCase{"https://mirror.example//a//./b/", {"/Patches/"}, "https://mirror.example/a/b/Patches"},
        JoinCase{"https://mirror.example/files", {"/Patches", "1.0", "..", "2.0"},
                 "https://mirror.example/files/Patches/2.0"},
        JoinCase{"https://mirror.example/a%2Fb", {"c%2Fd"}, "https://mirror.example/a%2Fb/c%2Fd"},
        JoinCase{"http://user:pw@mirror.example:8080/base?x=1#top", {"/Mirror/Ping"},
                 "http://user:pw@mirror.example:8080/base/Mirror/Ping?x=1#top"},
        JoinCase{"http://127.0.0.1:5000", {"/Patches"}, "http://127.0.0.1:5000/Patches"},
        JoinCase{"http://[::1]:5000", {"/Patches"}, "http://[::1]:5000/Patches"},
        // A space is allowed outside the host and kept as given.
        JoinCase{"https://mirror.example/my files", {"/Patches"}, "https://mirror.example/my files/Patches"},
        JoinCase{"https://mirror.example/a b?q r", {"/Patches"}, "https://mirror.example/a b/Patches?q r"},
        // Bases that do not parse give no URL.
        JoinCase{"", {"/Patches"}, std::nullopt},
        JoinCase{"https://patch.starwake.example\n", {"/Patches"}, std::nullopt},
        JoinCase{"https://patch.starwake.example/a\tb", {"/Patches"}, std::nullopt},
        JoinCase{"https://patch.starwake.example/%zz", {"/Patches"}, std::nullopt},
        JoinCase{"https://patch.starwake.example/%4", {"/Patches"}, std::nullopt},
        JoinCase{"https://patch starwake.example", {"/Patches"}, std::nullopt},
        JoinCase{"patch.starwake.example", {"/Patches"}, std::nullopt},
        JoinCase{"https://", {"/Patches"}, std::nullopt}));

// The scheme comes back lower case. Percent-escapes such as %40, %20 and %2F stay undecoded in
// every part, and format of the parts gives back the input with only the scheme changed.
TEST(UrlParse, GivesThePartsInTheirEscapedForm) {
  auto parts = platform::url::parse("HTTPS://u%40x:p@host.example:8443/a%20b/c?q=%41#f%2F");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->user, "u%40x");
  EXPECT_EQ(parts->password, "p");
  EXPECT_EQ(parts->host, "host.example");
  EXPECT_EQ(parts->port, "8443");
  EXPECT_EQ(parts->path, "/a%20b/c");
  EXPECT_EQ(parts->query, "q=%41");
  EXPECT_EQ(parts->fragment, "f%2F");
  EXPECT_EQ(platform::url::format(*parts), "https://u%40x:p@host.example:8443/a%20b/c?q=%41#f%2F");
  // The explicit length 12 keeps the embedded NUL and the trailing b in the string, and parse is
  // expected to reject it rather than stop at the NUL.
  EXPECT_FALSE(platform::url::parse(std::string("http://h/a\0b", 12)));
}

// Every space in the path or query becomes %20, an existing %20 is left alone, and nothing else
// changes.
TEST(UrlEscapeSpaces, EscapesOnlySpaces) {
  EXPECT_EQ(platform::url::escapeSpaces("https://h/a b/%20c d?e f"), "https://h/a%20b/%20c%20d?e%20f");
  EXPECT_EQ(platform::url::escapeSpaces(""), "");
}

}  // namespace
