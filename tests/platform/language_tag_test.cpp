#include "platform/language_tag.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(LanguageTag, ReadsBcp47AndRefusesWhatIsNone) {
  using namespace std::string_literals;
  struct Case {
    std::string tag;
    std::optional<std::string> locale;  // ICU's name for it
  };
  const Case cases[] = {
      {"en", "en"},
      {"pt-BR", "pt_BR"},
      {"zh-Hans", "zh_Hans"},
      {"zh-Hans-CN", "zh_Hans_CN"},
      {"EN-us", "en_US"},
      {"de-DE-u-co-phonebk", "de_DE@collation=phonebook"},
      // ICU reads the empty tag as the root locale; no language is named.
      {"", std::nullopt},
      // A locale name is no tag: the environment's forms are turned into tags first.
      {"pt_BR", std::nullopt},
      {"C", std::nullopt},
      {"en-", std::nullopt},
      {"en--US", std::nullopt},
      {"en US", std::nullopt},
      {"x", std::nullopt},
      {"toolongtag", std::nullopt},
      // The whole text counts, not what comes before a NUL.
      {"en\0US"s, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<icu::Locale> locale = platform::parseLanguageTag(c.tag);
    EXPECT_EQ(locale ? std::optional<std::string>(locale->getName()) : std::nullopt, c.locale) << c.tag;
  }
}

}  // namespace
