#include "platform/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"1.0.0", "1.0.0"},
      {"1.0.0\n", "1.0.0"},
      {"1.0.0\r\n", "1.0.0"},
      {" \t1.0.0\t ", "1.0.0"},
      {"\v\f1.0.0\v\f", "1.0.0"},
      {"\u00a01.0.0\u00a0", "1.0.0"},          // no-break space
      {"\u00851.0.0\u0085", "1.0.0"},          // next line
      {"\u30001.0.0\u2028\u2029\u202f", "1.0.0"},  // ideographic space, separators
      {"\u2000\u200a\u16801.0.0\u205f", "1.0.0"},
      {"1.0 .0", "1.0 .0"},                    // inside stays
      {"\u00a0 1.0\u00a0.0 \u00a0", "1.0\u00a0.0"},
      {"", ""},
      {" \r\n\u00a0\u0085", ""},
      {"\u200b1.0.0\u200b", "\u200b1.0.0\u200b"},  // zero-width space is not white space
      {"\ufeff1.0.0", "\ufeff1.0.0"},
      {"1.0.0\xa0", "1.0.0\xa0"},              // a lone continuation byte is not U+00A0
      {"\xc2 1.0.0 \xc2", "\xc2 1.0.0 \xc2"},  // a lead byte without its continuation
      {"\xc0\xa0" "1.0.0", "\xc0\xa0" "1.0.0"},  // over-long form of a space
      {"\xe3\x80" "1\xe3\x80\x80", "\xe3\x80" "1"},     // a cut U+3000 stays, a whole one goes
      {"1\xe3\x80\xe3\x80\x80", "1\xe3\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::trimSpace(c.in), c.out) << "input: " << c.in;
  }
}

TEST(LowerCase, UnicodeFullMappingWhateverTheLocale) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"VORLITH.exe", "vorlith.exe"},
      {"VoRlItH.ExE", "vorlith.exe"},
      {"\u00c4\u00d6\u00dc", "\u00e4\u00f6\u00fc"},
      {"I", "i"},                   // not the dotless i of a Turkish locale
      {"\u0130", "i\u0307"},         // capital I with dot: two code points
      {"\u039f\u03a3", "\u03bf\u03c2"},  // final sigma
      {"\u0412\u041e\u0420", "\u0432\u043e\u0440"},
      {"", ""},
      {"a\xff" "B", "a\ufffdb"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::lowerCase(c.in), c.out) << "input: " << c.in;
}

}  // namespace

TEST(LineBreaks, FollowUnicodeRulesForSpacesIdeographsAndLineFeeds) {
  using platform::LineBreak;
  struct Case {
    const char* name;
    std::string_view in;
    std::vector<LineBreak> out;
  };
  const Case cases[] = {
      {"after the spaces of words", "Close it now", {{6, false}, {9, false}, {12, false}}},
      // A run of ideographs is no word: a line may end after any of them (3 bytes each), but
      // not before the closing full stop.
      {"between ideographs", "\xe6\xb8\xb8\xe6\x88\x8f\xe3\x80\x82", {{3, false}, {9, false}}},
      {"after a Latin name before ideographs", "Vorlith \xe4\xbc\xbc", {{8, false}, {11, false}}},
      {"a line feed ends a line", "a\nb", {{2, true}, {3, false}}},
      {"empty", "", {{0, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = platform::lineBreaks(c.in);
    ASSERT_EQ(got.size(), c.out.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].offset, c.out[i].offset) << i;
      EXPECT_EQ(got[i].mandatory, c.out[i].mandatory) << i;
    }
  }
}
