#pragma once
// What the tests that leave screenshots for a person share: the player's languages and the
// folder the pictures go to.
#include <filesystem>
#include <ostream>
#include <string>

namespace e2e {

struct Language {
  const char* lang;  // LANG as the player's system sets it
  const char* tag;   // the translation it selects
  friend void PrintTo(const Language& language, std::ostream* out) { *out << language.lang; }
};

// The player's languages, each as a system sets LANG for it.
inline constexpr Language kLanguages[] = {
    {"en_US.UTF-8", "en"}, {"da_DK.UTF-8", "da"}, {"de_DE.UTF-8", "de"},    {"es_ES.UTF-8", "es"},
    {"fr_FR.UTF-8", "fr"}, {"pt_PT.UTF-8", "pt"}, {"pt_BR.UTF-8", "pt-BR"}, {"ru_RU.UTF-8", "ru"},
    {"zh_CN.UTF-8", "zh-Hans"}};
// English, Russian and Simplified Chinese: Latin, Cyrillic and CJK text.
inline constexpr Language kScriptLanguages[] = {kLanguages[0], kLanguages[7], kLanguages[8]};

// The test name of a language: its tag without the characters test names cannot hold.
inline std::string testName(const Language& language) {
  std::string name = language.tag;
  std::erase(name, '-');
  return name;
}

// <build>/screenshots/, made when missing.
inline std::filesystem::path screenshotDir() {
  std::filesystem::path dir = std::filesystem::path(STARWAKE_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace e2e
