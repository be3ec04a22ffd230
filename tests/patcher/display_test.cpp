#include "patcher/display.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/number_printer.hpp"

namespace {

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(TrimString, CountsCodePointsNotBytes) {
  struct Case {
    std::string path;
    std::string shown;
  };
  std::string tail47 = "/" + repeat("ü", 46);
  Case cases[] = {
      {"", ""},
      {"/home/player/Vorlith", "/home/player/Vorlith"},
      {repeat("a", 49), repeat("a", 49)},
      {repeat("a", 50), "…" + repeat("a", 47)},
      {"abc" + repeat("x", 47), "…" + repeat("x", 47)},
      // 49 code points of two, three and four bytes stay as they are.
      {repeat("é", 49), repeat("é", 49)},
      {repeat("游", 49), repeat("游", 49)},
      {repeat("𝄞", 49), repeat("𝄞", 49)},
      {"/ab" + tail47, "…" + tail47},
      {repeat("游", 50), "…" + repeat("游", 47)},
      {"x" + repeat("𝄞", 49), "…" + repeat("𝄞", 47)},
  };
  for (const Case& c : cases) EXPECT_EQ(patcher::trimString(c.path), c.shown) << c.path;
}

TEST(TrimString, InvalidBytesCountAsOneReplacementCharacterEach) {
  // 49 invalid bytes: shown unchanged, bytes kept.
  std::string invalid49(49, '\xff');
  EXPECT_EQ(patcher::trimString(invalid49), invalid49);
  // A lone continuation byte, a truncated sequence, an overlong form, a surrogate, a code point
  // beyond U+10FFFF, a byte that never starts a sequence.
  struct Case {
    std::string bytes;
    size_t codePoints;
  };
  for (const Case& c : {Case{"\x80", 1}, Case{"\xe6\xb8", 2}, Case{"\xc0\xaf", 2}, Case{"\xed\xa0\x80", 3},
                        Case{"\xf4\x90\x80\x80", 4}, Case{"\xfe", 1}}) {
    std::string path = repeat("a", 50 - c.codePoints) + c.bytes;
    EXPECT_EQ(patcher::trimString(path), "…" + repeat("a", 47 - c.codePoints) + repeat("\uFFFD", c.codePoints));
    // One code point fewer and the bytes stay as they are.
    EXPECT_EQ(patcher::trimString(path.substr(1)), path.substr(1));
  }
  // A truncated sequence at the very end does not read past the text.
  EXPECT_EQ(patcher::trimString(repeat("a", 49) + "\xf0\x9f"), "…" + repeat("a", 45) + "\uFFFD\uFFFD");
}

TEST(HumanizeBytes, EnglishTexts) {
  platform::NumberPrinter english("en");
  struct Case {
    double bytes;
    const char* text;
  };
  Case cases[] = {
      {0, "0B"},
      {512, "512B"},
      {999, "999B"},
      {1000, "1×10⁰³B"},
      {1023, "1.023×10⁰³B"},
      {1024, "1KiB"},
      {1264, "1.234KiB"},
      {1536, "1.5KiB"},
      {126464, "124KiB"},
      {1000000, "977KiB"},
      {1048575, "1.024×10⁰³KiB"},
      {1048576, "1MiB"},
      {5000000, "4.768MiB"},
      {1000000000, "954MiB"},
      {1073741824, "1GiB"},
      // Beyond the table: the last unit, negative counts, a fraction.
      {0x1p80, "1YiB"},
      {0x1p90, "1.024×10⁰³YiB"},
      {0x1p100, "1.049×10⁰⁶YiB"},
      {-2048, "-2.048×10⁰³B"},
      {-512, "-512B"},
      {0.5, "0.5B"},
      {524288, "512KiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(patcher::humanizeBytes(c.bytes, english), c.text) << c.bytes;
}

TEST(HumanizeBytes, NotANumberEndsTheDivisionAtOnce) {
  platform::NumberPrinter english("en");
  EXPECT_EQ(patcher::humanizeBytes(std::nan(""), english), "NaNB");
  EXPECT_EQ(patcher::humanizeBytes(HUGE_VAL, english), "∞YiB");
}

TEST(HumanizeBytes, TheSystemPrinterKeepsTheUnit) {
  // The runner's locale decides the separators; the unit and the digits' value stay.
  std::string text = patcher::humanizeBytes(1536);
  EXPECT_TRUE(text.ends_with("KiB")) << text;
}

}  // namespace
