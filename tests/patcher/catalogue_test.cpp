// Choosing the release: display names, the release select's options and the catalogue from a
// real local server.
#include "patcher/catalogue.hpp"

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "platform/log.hpp"
#include "support/patch_server.hpp"

namespace patcher {
namespace {

using testsupport::PatchServer;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

// The cases pin the rules. Three digits give "VQR a.b.c". A nonzero fourth digit adds "-betaN",
// and a zero adds nothing. Any other byte after the digits, even a space, '-' or 0xFF, becomes the
// "VQR-x" tag. Text of another shape is returned unchanged: a letter among the digits, a sign, too
// few or too many characters, non-ASCII digits, or a NUL.
TEST(FriendlyName, FollowsTheDigitsTheBetaDigitAndTheTagCharacter) {
  struct Case {
    std::string version;
    std::string name;
  };
  const Case cases[] = {
      {"100", "VQR 1.0.0"},
      {"123", "VQR 1.2.3"},
      {"1002", "VQR 1.0.0-beta2"},
      {"1000", "VQR 1.0.0"},
      {"100a", "VQR-a 1.0.0"},
      {"100-", "VQR-- 1.0.0"},
      {"100 ", "VQR-  1.0.0"},
      {"1003b", "VQR-b 1.0.0-beta3"},
      {"1000b", "VQR-b 1.0.0"},
      {"10034", "VQR-4 1.0.0-beta3"},
      {"987\xff", "VQR-\xff 9.8.7"},
      {"100b3", "100b3"},
      {"10a", "10a"},
      {"+12", "+12"},
      {"12", "12"},
      {"123456", "123456"},
      {"", ""},
      {"100\xc3\xa9", "100\xc3\xa9"},
      {"\xd9\xa1\xd9\xa0\xd9\xa0", "\xd9\xa1\xd9\xa0\xd9\xa0"},  // Arabic-Indic digits are not digits
      {std::string("10\0", 3), std::string("10\0", 3)},
  };
  for (const auto& c : cases) {
    // PrintToString escapes NUL and high bytes, so a failing case is still readable in the trace.
    SCOPED_TRACE(::testing::PrintToString(c.version));
    EXPECT_EQ(versionStringToFriendlyName(c.version), c.name);
  }
}

TEST(ReleaseOptions, AreTheDisplayNamesInOrderThenVanillaAndALaterEqualNameWins) {
  // The options keep every name in input order, duplicates included, with the fallback label last.
  // The map sends each name to the last version that produced it, so "100" and "1000" both give
  // "VQR 1.0.0" and "1000" wins. The fallback label never enters the map.
  auto loaded = releaseOptions({"100", "1002", "100a", "1000", ""}, "Vanilla");
  EXPECT_EQ(loaded.options, (Strings{"VQR 1.0.0", "VQR 1.0.0-beta2", "VQR-a 1.0.0", "VQR 1.0.0", "", "Vanilla"}));
  EXPECT_EQ(loaded.versions,
            (std::map<std::string, std::string>{
                {"VQR 1.0.0", "1000"}, {"VQR 1.0.0-beta2", "1002"}, {"VQR-a 1.0.0", "100a"}, {"", ""}}));
  EXPECT_EQ(releaseOptions({}, "Original").options, Strings{"Original"});
}

TEST(FetchCatalogue, GivesTheVersionStringsOrNoneForEveryFailure) {
  PatchServer server;
  // Collapses fetchCatalogue's result to an optional, so every kind of failure compares as
  // nullopt.
  const auto fetched = [](const std::string& baseUrl) -> std::optional<Strings> {
    auto list = fetchCatalogue(platform::http::Client::defaultClient(), baseUrl);
    if (!list) return std::nullopt;
    return std::move(*list);
  };
  struct Case {
    const char* name;
    std::string body;
    nlohmann::json rule;
    std::optional<Strings> result;
  };
  // A null element reads as an empty string, while a top-level null fails. Two bracket bytes plus
  // kCatalogueLimit spaces put the "over the cap" body just past the limit.
  const Case cases[] = {
      {"three versions", R"(["100","1002","100a"])", {}, Strings{"100", "1002", "100a"}},
      {"empty array", "[]", {}, Strings{}},
      {"null and empty elements", R"([null, ""])", {}, Strings{"", ""}},
      {"null", "null", {}, std::nullopt},
      {"a number inside", R"(["100", 2])", {}, std::nullopt},
      {"an object inside", R"(["100", {}])", {}, std::nullopt},
      {"malformed", R"(["100")", {}, std::nullopt},
      {"empty body", "", {}, std::nullopt},
      {"status 500", R"(["100"])", {{"status", 500}, {"body", R"(["100"])"}}, std::nullopt},
      {"status 204", R"(["100"])", {{"status", 204}}, std::nullopt},
      {"cut short", R"(["100","1002","100a"])", {{"truncateAfter", 8}}, std::nullopt},
      {"over the cap", "[" + std::string(kCatalogueLimit, ' ') + "]", {}, std::nullopt},
      // Encoded unasked, as some servers do: decoded, and the cap counts the decoded bytes.
      {"gzip", R"(["100","1002"])", {{"encoding", "gzip"}}, Strings{"100", "1002"}},
      {"deflate", R"(["100","1002"])", {{"encoding", "deflate"}}, Strings{"100", "1002"}},
      {"corrupt gzip", R"(["100","1002"])", {{"encoding", "gzip"}, {"corruptEncoding", true}}, std::nullopt},
      {"gzip expanding over the cap", "[" + std::string(kCatalogueLimit, ' ') + "]", {{"encoding", "gzip"}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rules are cleared per case so that a status, truncation or encoding rule does not carry into
    // the next case.
    server.clearRules();
    if (!c.rule.is_null()) server.setRule("/Patches", c.rule);
    server.setCatalogue(c.body);
    platform::LogCapture log;
    EXPECT_EQ(fetched(server.baseUrl()), c.result);
    // Even failed fetches must log nothing.
    EXPECT_THAT(log.lines(), IsEmpty());
  }
  // These cover a closed port and a host that cannot be parsed, with no server involved.
  EXPECT_EQ(fetched("http://127.0.0.1:9"), std::nullopt);
  EXPECT_EQ(fetched("http://bad host"), std::nullopt);
  server.setCatalogue(R"(["7"])");
  // A base URL ending in a slash must still reach the catalogue.
  EXPECT_EQ(fetched(server.baseUrl() + "/"), Strings{"7"});
}

}  // namespace
}  // namespace patcher
