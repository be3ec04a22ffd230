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
