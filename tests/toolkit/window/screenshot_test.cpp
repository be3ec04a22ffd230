// A window with texts in every language the patcher and the toolkit speak, saved as a PNG
// (build/toolkit-languages.png) to be looked at, and checked glyph by glyph.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform/utf8.hpp"
#include "support/gui/gui_support.hpp"
#include "toolkit/app.hpp"
#include "toolkit/layout.hpp"
#include "toolkit/native.hpp"
#include "toolkit/texts.hpp"
#include "toolkit/widgets.hpp"
#include "toolkit/window.hpp"

using namespace toolkit;
using guitest::GuiTest;
namespace fs = std::filesystem;

namespace {

// A few of the patcher's own texts in `language`, when its translation file is there.
std::string patcherTexts(const std::string& language) {
  std::ifstream in(fs::path(STARWAKE_SOURCE_DIR) / "src/patcher/translations" / (language + ".json"));
  if (!in) return {};
  auto json = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  std::string out;
  for (const char* key : {"SelectGameFolder", "Vanilla", "CheckingFiles"})
    if (json.is_object() && json.contains(key) && json[key].is_string()) out += " · " + json[key].get<std::string>();
  return out;
}

std::vector<char16_t> codepoints(const std::string& text) {
  std::vector<char16_t> out;
  platform::utf8::forEachSequence(text, [&](const platform::utf8::Sequence& s, std::size_t) {
    out.push_back(char16_t(s.codePoint));
  });
  return out;
}

}  // namespace

TEST_F(GuiTest, EveryLanguageAndTheSpecialCharactersRender) {
  App app("org.example.languages");
  auto window = app.newWindow("Languages");
  std::vector<std::string> lines;
  for (const std::string& language : languages())
    lines.push_back(language + ": " + localText(text::cancel, language) + " · " + localText(text::openFolder, language) +
                    " · " + localText(text::cannotList, language) + " · " + localText(text::noSuchFolder, language) +
                    patcherTexts(language));
  lines.push_back("▸ ▫ ⌂ ↑ … × ⁰¹²³⁴⁵⁶⁷⁸⁹ — 1.023×10⁰³KiB — /home/jörg/Spiele/Vorlith — https://mirror.example/Ωmega");
  std::vector<WidgetPtr> labels;
  for (auto& line : lines) labels.push_back(std::make_shared<Label>(line));
  window->setContent(std::make_shared<VBox>(labels));
  window->show();
  fs::path png = fs::path(STARWAKE_BINARY_DIR) / "toolkit-languages.png";
  int status = runWith(app, [&] {
    auto id = guitest::findWindow("Languages");
    ASSERT_TRUE(id);
    ASSERT_TRUE(guitest::eventually([&] { return onUi(app, [&] { return window->impl().fonts.fonts[0] != nullptr; }); }));
    // Every character of every line has a glyph of its own in the window's font.
    auto missing = onUi(app, [&] {
      std::string out;
      ImFont* font = window->impl().fonts.fonts[0];
      for (auto& line : lines)
        for (char16_t c : codepoints(line))
          if (!font->FindGlyphNoFallback(c)) out += "U+" + std::to_string(unsigned(c)) + " in " + line + "\n";
      return out;
    });
    EXPECT_EQ(missing, "");
    EXPECT_TRUE(guitest::eventually([&] { return guitest::screenshot(*id, png) && guitest::colours(png) > 8; }));
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::exists(png));
}
