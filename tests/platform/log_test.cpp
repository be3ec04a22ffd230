#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// Texts from the server reach log lines: a line feed in a file name once forged a line of its
// own and escape sequences reached the player's terminal.
TEST(Log, ControlCharactersInATextAreEscapedAndPlainTextsStayAsTheyAre) {
  struct Case {
    std::string text;
    std::string logged;
  };
  const Case cases[] = {
      {"Checking for updates", "Checking for updates"},
      {"File 'Zürich ş 日本 🎮.pak' \\ C:\\x \"q\"", "File 'Zürich ş 日本 🎮.pak' \\ C:\\x \"q\""},
      {"a.pak\nUpdate completed successfully!", "a.pak\\nUpdate completed successfully!"},
      {"cr\rtab\tend", "cr\\rtab\\tend"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"nul\0del\x7f"s, "nul\\x00del\\x7f"},
      {"c1 \xc2\x85 \xc2\x9b \xc2\xa0", "c1 \\u0085 \\u009b \xc2\xa0"},  // U+00A0 is no control
      {"stray \x9b and \x85 bytes, broken \xc2", "stray \\x9b and \\x85 bytes, broken \xc2"},
      // Separators and direction controls, each beside its neighbours that stay as they are.
      {"a\u2027\u2028\u2029\u202a\u202b\u202c\u202d\u202e\u202f", "a\u2027\\u2028\\u2029\\u202a\\u202b\\u202c\\u202d\\u202e\u202f"},
      {"\u2065\u2066\u2067\u2068\u2069\u206a", "\u2065\\u2066\\u2067\\u2068\\u2069\u206a"},
      {"File 'evil\u202egnp.exe'", "File 'evil\\u202egnp.exe'"},
      {"one line end\n", "one line end"},
      {"two line ends\n\n", "two line ends\\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    platform::LogCapture log;
    platform::logLine(c.text);
    EXPECT_EQ(log.text(), c.logged + "\n");
  }
}

TEST(Log, FormattedLinesEscapeTheirArgumentsButKeepTheirOwnLineEnd) {
  platform::LogCapture log;
  platform::logf("Failed to fetch file %s: %s\n", "a.pak\nUpdate completed successfully!", "x");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Failed to fetch file a.pak\\nUpdate completed successfully!: x"}));
}

}  // namespace
