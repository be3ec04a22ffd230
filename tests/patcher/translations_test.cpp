/*
 * Checks the translation files compiled into the patcher: that all nine are present by name and
 * load into a platform::Catalogue, that each carries exactly the keys in keys() with the same
 * printf directives in the same order and the names each text must mention, and that each text
 * formats its arguments without logging. keys() is the one table of expectations, and
 * placeholdersOf extracts the directives a text really holds so the two can be compared.
 * useLanguage switches the process-wide catalogue by answering the LANG lookup itself, so later
 * reads through platform::tr and platform::trf come from that language. The last test sets real
 * environment variables and calls patcher::loadTranslations directly.
 */
#include "patcher/translations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/log.hpp"

namespace {

using platform::TranslationKey;

// The order both the file list and Catalogue::languages() are expected to report: pt-BR comes
// before pt, following the file names ("pt-BR.json" sorts before "pt.json"), not the bare codes.
const std::vector<std::string> languages = {"da", "de", "en", "es", "fr", "pt-BR", "pt", "ru", "zh-Hans"};

// Every key, its placeholders in argument order, and the names its text has to carry.
struct KeySpec {
  TranslationKey key;
  // The exact sequence placeholdersOf must return in every language, e.g. {"%s", "%s", "%.0f",
  // "%%"} for PatchBytesProgress, so no translation may reorder or drop an argument.
  std::vector<std::string> placeholders;
  // Substrings every translation of the key must contain verbatim, whatever the language.
  std::vector<std::string> names;
};

// Built once, on first call, as a function-local static. Its order plays no part, since files are
// compared against it as sets.
const std::vector<KeySpec>& keys() {
  static const std::vector<KeySpec> all = {
      {"AppTitle", {"%s"}, {"Starwake"}},
      {"Patch", {}, {}},
      {"GameOpenTitle", {}, {"Vorlith"}},
      {"GameOpenExplanation", {}, {"Vorlith"}},
      {"CheckingFiles", {}, {}},
      {"FilesUpToDate", {}, {}},
      {"DownloadingFile", {"%s"}, {}},
      {"PatchFilesProgress", {"%.0f", "%.0f"}, {}},
      {"PatchBytesProgress", {"%s", "%s", "%.0f", "%%"}, {}},
      {"PatchFail", {}, {}},
      {"FinishedPatching", {}, {}},
      {"Verify", {}, {}},
      {"VerifySuccess", {}, {}},
      {"VerifyFail", {"%d"}, {}},
      {"SelectGameFolder", {}, {}},
      {"SelectGameFolderExplanation", {}, {"VORLITH_Data"}},
      {"IncorrectFolderTitle", {}, {}},
      {"IncorrectFolderExplanation", {}, {"Vorlith", "VORLITH.exe", "VORLITH_Data"}},
      {"GamePathLabel", {}, {}},
      {"NoFolder", {}, {}},
      {"VersionLabel", {}, {}},
      {"SelectVersion", {}, {}},
      {"ErrorFetchingVersions", {}, {}},
      {"ViewNotes", {}, {}},
      {"MirrorLabel", {}, {}},
      {"SelectMirror", {}, {}},
      {"SuccessUpdatingTitle", {}, {}},
      {"SuccessUpdatingExplanation", {}, {}},
      {"ErrorUpdatingTitle", {}, {}},
      {"ErrorUpdatingExplanation", {}, {"VQR"}},
      {"Vanilla", {}, {}},
      {"BackToVanilla", {}, {"Steam", "Vorlith"}},
      {"SteamLinkFailed", {}, {"Steam"}},
  };
  return all;
}

// The printf directives of `text` in order; anything else after a "%" shows as a lone "%".
std::vector<std::string> placeholdersOf(std::string_view text) {
  // For "Done %.0f of %s, 5% left": the first "%" sees ".0f" and yields "%.0f", the next yields
  // "%s", the last sees " left" and yields "%" alone, giving {"%.0f", "%s", "%"}.
  std::vector<std::string> out;
  for (size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at)) {
    std::string_view rest = text.substr(at + 1);
    size_t length = 0;
    // None of the four directives is a prefix of another, so at most one matches and sets length.
    for (std::string_view directive : {"%", "s", "d", ".0f"}) {
      if (rest.starts_with(directive)) length = directive.size();
    }
    // An unknown directive still yields a lone "%", so a typo such as "%S" shows as a mismatch
    // rather than disappearing.
    out.emplace_back(text.substr(at, 1 + length));
    // Skipping past the directive keeps "%%" from being read as two separate percent signs.
    at += 1 + length;
  }
  return out;
}

// Loads the embedded catalogue as the process-wide one, in `language`.
void useLanguage(const std::string& language) {
  // zh-Hans maps to zh_CN, and "-" becomes "_", so "pt-BR" becomes "pt_BR" and is offered as LANG
  // "pt_BR.UTF-8".
  std::string locale = language == "zh-Hans" ? "zh_CN" : language;
  std::replace(locale.begin(), locale.end(), '-', '_');
  platform::MaybeError error = platform::loadTranslations(
      patcher::embeddedTranslations(), {}, [&](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "LANG") return locale + ".UTF-8";
        return std::nullopt;
      });
  ASSERT_FALSE(error) << error->text();
  // Proves the catalogue mapped the locale back to the wanted code, e.g. zh_CN back to "zh-Hans".
  ASSERT_EQ(platform::translationLanguage(), language);
}

TEST(EmbeddedTranslations, TheNineFilesAreCompiledInByName) {
  std::vector<std::string> names;
  for (const platform::TranslationFile& file : patcher::embeddedTranslations()) {
    names.push_back(file.name);
    // An empty embedded file would pass the name check, so the bytes are checked too.
    EXPECT_FALSE(file.bytes.empty()) << file.name;
  }
  EXPECT_THAT(names, testing::ElementsAre("da.json", "de.json", "en.json", "es.json", "fr.json", "pt-BR.json",
                                          "pt.json", "ru.json", "zh-Hans.json"));
  platform::Catalogue catalogue;
  platform::MaybeError error = catalogue.load(patcher::embeddedTranslations());
  EXPECT_FALSE(error) << error->text();
  // The catalogue must accept every file and report the same languages in the same order.
  EXPECT_EQ(catalogue.languages(), languages);
}

TEST(EmbeddedTranslations, EveryFileHasTheSameKeysAndPlaceholders) {
  for (const platform::TranslationFile& file : patcher::embeddedTranslations()) {
    nlohmann::json json = nlohmann::json::parse(file.bytes);
    std::set<std::string> present;
    for (const auto& item : json.items()) present.insert(item.key());
    std::set<std::string> expected;
    for (const KeySpec& spec : keys()) {
      std::string key(spec.key.text());
      expected.insert(key);
      // ASSERT stops this file at its first missing key, since json[key] below would otherwise
      // read a missing entry.
      ASSERT_TRUE(json.contains(key)) << file.name << " lacks " << key;
      std::string text = json[key].get<std::string>();
      EXPECT_FALSE(text.empty()) << file.name << " " << key;
      EXPECT_EQ(placeholdersOf(text), spec.placeholders) << file.name << " " << key << ": " << text;
      for (const std::string& name : spec.names) {
        EXPECT_THAT(text, testing::HasSubstr(name)) << file.name << " " << key;
      }
    }
    // The set comparison catches keys a file has beyond the table, which the loop above never
    // visits.
    EXPECT_EQ(present, expected) << file.name;
  }
}

TEST(EmbeddedTranslations, EveryTextFormatsWithItsArguments) {
  const std::string version = "9.8.7";
  const std::string file = "Assembly-CSharp.dll";
  for (const std::string& language : languages) {
    useLanguage(language);
    platform::LogCapture log;
    // Requires the translation to put "v" directly before the version argument.
    EXPECT_THAT(platform::trf("AppTitle", version), testing::HasSubstr("v" + version)) << language;
    EXPECT_THAT(platform::trf("DownloadingFile", file), testing::HasSubstr(file)) << language;
    std::string files = platform::trf("PatchFilesProgress", 3.0, 10.0);
    // %.0f prints 3.0 as "3", so the two counts must appear in order with no digits between them.
    EXPECT_THAT(files, testing::ContainsRegex("3[^0-9]+10")) << language;
    std::string bytes = platform::trf("PatchBytesProgress", std::string("512KiB"), std::string("1MiB"), 41.6);
    // 41.6 through "%.0f" becomes "42", so the three finds locate received, total and percentage,
    // which must appear in that order.
    size_t received = bytes.find("512KiB"), size = bytes.find("1MiB"), percent = bytes.find("42");
    ASSERT_TRUE(received < size && size < percent && percent != std::string::npos) << language << ": " << bytes;
    // The percentage, a percent sign (after a no-break space where the language wants one) and
    // the closing parenthesis end the text.
    std::string tail = bytes.substr(percent + 2);
    EXPECT_THAT(tail, testing::AnyOf("%)", "\u00a0%)", "%）")) << language << ": " << bytes;
    EXPECT_THAT(platform::trf("VerifyFail", 3), testing::ContainsRegex("(^|[^0-9])3([^0-9]|$)")) << language;
    // Any line logged while formatting in this language fails it.
    EXPECT_EQ(log.text(), "") << language;
  }
}

TEST(EmbeddedTranslations, TheTextsFollowTheirDescription) {
  std::map<std::string, std::string> vanilla;
  for (const std::string& language : languages) {
    useLanguage(language);
    EXPECT_TRUE(platform::tr("CheckingFiles").ends_with("...")) << language;
    // Accepts the full-width exclamation mark for languages that write one.
    EXPECT_TRUE(platform::tr("Patch").ends_with("!") || platform::tr("Patch").ends_with("！")) << language;
    for (TranslationKey caption : {TranslationKey("GamePathLabel"), TranslationKey("VersionLabel"),
                                   TranslationKey("MirrorLabel")}) {
      std::string text = platform::tr(caption);
      EXPECT_TRUE(text.ends_with(":") || text.ends_with("：")) << language << " " << text;
    }
    std::string none = platform::tr("NoFolder");
    EXPECT_TRUE(none.starts_with("[") && none.ends_with("]")) << language;
    vanilla[language] = platform::tr("Vanilla");
  }
  // Only English may keep the word, so every other language must actually translate it.
  EXPECT_EQ(vanilla["en"], "Vanilla");
  for (const auto& [language, word] : vanilla) {
    if (language != "en") {
      EXPECT_THAT(word, testing::Not(testing::HasSubstr("Vanilla"))) << language;
    }
  }
}

TEST(EmbeddedTranslations, LoadingPicksTheLanguageOfTheEnvironment) {
  useLanguage("ru");
  EXPECT_EQ(platform::tr("Vanilla"), "Оригинал");
  useLanguage("pt");
  // The two Portuguese texts differ, so these checks also tell pt from pt-BR.
  EXPECT_EQ(platform::tr("CheckingFiles"), "A verificar ficheiros...");
  useLanguage("pt-BR");
  EXPECT_EQ(platform::tr("CheckingFiles"), "Verificando arquivos...");
}

TEST(EmbeddedTranslations, ALanguageOnlyTheToolkitHasGetsEnglish) {
  // An empty LANGUAGE leaves LC_ALL to decide the language.
  setenv("LANGUAGE", "", 1);
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  // ja is in the list passed to the loader but has no file here: the reported language stays "ja"
  // while the texts are English.
  EXPECT_FALSE(patcher::loadTranslations({"ja", "it"}));
  EXPECT_EQ(platform::translationLanguage(), "ja");
  EXPECT_EQ(platform::tr("Patch"), "Patch!");
  // ko is in neither the list nor the files, so the reported language falls back to "en".
  setenv("LC_ALL", "ko_KR.UTF-8", 1);
  EXPECT_FALSE(patcher::loadTranslations({"ja", "it"}));
  EXPECT_EQ(platform::translationLanguage(), "en");
}

}  // namespace
