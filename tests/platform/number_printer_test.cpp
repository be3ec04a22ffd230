/*
 * Tests NumberPrinter's general notation, which gives at most four significant digits with ties
 * going to the even neighbour, switches to scientific notation with superscript exponents, and
 * takes its separators and digits from the locale of its tag. Tags it cannot parse fall back to
 * English. numberLocaleTag shortens a system tag that has two or more dashes.
 */
#include "platform/number_printer.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Case {
  double x;
  const char* text;
};

TEST(NumberPrinter, EnglishGeneralNotation) {
  platform::NumberPrinter english("en");
  // Exponents keep at least two digits, so 1000 gives 10⁰³ while 1e100 gives 10¹⁰⁰; -0.0 prints as
  // "0" without a sign.
  Case cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {1.5, "1.5"},
      {12.34, "12.34"},
      {1.234375, "1.234"},
      {0.001234, "0.001234"},
      {0.1, "0.1"},
      {99.99, "99.99"},
      {99.995, "100"},  // rounds up to four digits first, then is a whole number
      // Ties on the exact binary value go to the even neighbour, in both roundings.
      {1.0625, "1.062"},
      {1.1875, "1.188"},
      {123.5, "124"},
      {124.5, "124"},
      {100.5, "100"},
      {123.45, "124"},  // a little above the tie: 123.5 first, then the even 124
      {123.35, "123"},  // a little below the tie: 123.3
      {976.5625, "977"},
      // Grouping at 1,000, scientific from 999.95.
      {999.5, "1,000"},
      {999.9, "1,000"},
      {999.95, "1×10⁰³"},
      {1000, "1×10⁰³"},
      {1023, "1.023×10⁰³"},
      {1023.999, "1.024×10⁰³"},
      {1.5e25, "1.5×10²⁵"},
      {1e100, "1×10¹⁰⁰"},
      {-1.5, "-1.5"},
      {-1023, "-1.023×10⁰³"},
  };
  for (const Case& c : cases) EXPECT_EQ(english.general(c.x), c.text) << c.x;
}

TEST(NumberPrinter, OtherLanguagesUseTheirLocaleData) {
  struct LocaleCase {
    const char* tag;
    double x;
    const char* text;
  };
  // French groups with U+202F, a narrow no-break space; ar-EG uses Arabic-Indic digits and its own
  // decimal separator; pt-BR keeps the × and superscript exponent but takes a decimal comma.
  LocaleCase cases[] = {
      {"de", 1.5, "1,5"},
      {"de", 999.5, "1.000"},
      {"de-AT", 12.34, "12,34"},
      {"fr", 999.5, "1\u202f000"},
      {"ru", 4.768, "4,768"},
      {"ar-EG", 1.5, "١٫٥"},
      {"pt-BR", 1023, "1,023×10⁰³"},
  };
  for (const LocaleCase& c : cases) {
    platform::NumberPrinter printer(c.tag);
    // tag() returns the tag exactly as given when it parses.
    EXPECT_EQ(printer.tag(), c.tag);
    EXPECT_EQ(printer.general(c.x), c.text) << c.tag << " " << c.x;
  }
}

TEST(NumberPrinter, AnUnparsableTagGivesEnglish) {
  // Locale names with underscores, "C" and malformed tags all give "en" and the same output as the
  // English printer.
  for (const char* tag : {"", "C", "de_DE", "!!", "de--DE", "a-b-c-d"}) {
    platform::NumberPrinter printer(tag);
    EXPECT_EQ(printer.tag(), "en") << tag;
    EXPECT_EQ(printer.general(1023), "1.023×10⁰³") << tag;
    EXPECT_EQ(printer.general(999.5), "1,000") << tag;
  }
}

TEST(NumberPrinter, TheSystemTagIsCutAtTheLastDashWhenItHasTwo) {
  struct TagCase {
    const char* system;
    const char* tag;
  };
  // With two or more dashes the tag loses everything from the last dash on, so "a-b-c-d" gives
  // "a-b-c" and "--" gives "-"; with fewer dashes it stays as it is.
  for (TagCase c : {TagCase{"zh-Hans-CN", "zh-Hans"}, TagCase{"sr-Latn-RS", "sr-Latn"}, TagCase{"de-DE", "de-DE"},
                    TagCase{"en", "en"}, TagCase{"a-b-c-d", "a-b-c"}, TagCase{"", ""}, TagCase{"--", "-"}}) {
    EXPECT_EQ(platform::numberLocaleTag(c.system), c.tag) << c.system;
  }
}

}  // namespace
