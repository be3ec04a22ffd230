/*
 * Tests how the language is picked and how translated texts are loaded and used.
 * preferredLanguages reads the locale variables through an injected lookup, chooseLanguage matches
 * its result against the available languages with English as the fallback, Catalogue loads JSON
 * files and answers lookups with fallbacks, and loadTranslations with trf sets up and formats the
 * process-wide texts.
 */
#include "platform/translations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/log.hpp"

namespace {

using platform::TranslationFile;
using Env = std::map<std::string, std::string>;

// The map is copied into the lambda, so the lookup stays valid after a temporary Env such as
// lookupIn({{"LANG", "C"}}) is gone.
platform::EnvLookup lookupIn(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// pt-BR is listed before pt, and neither list holds a region-specific form of other languages.
const std::vector<std::string> patcherLanguages = {"da", "de", "en", "es", "fr", "pt-BR", "pt", "ru", "zh-Hans"};
// Languages only the toolkit carries texts for.
const std::vector<std::string> toolkitOnly = {"ja", "it"};

// All candidates: the patcher's languages followed by those only the toolkit carries.
std::vector<std::string> allCandidates() {
  std::vector<std::string> all = patcherLanguages;
  all.insert(all.end(), toolkitOnly.begin(), toolkitOnly.end());
  return all;
}

struct LanguageCase {
  const char* what;
  Env env;
  const char* language;
};

class LanguageChoice : public testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageChoice, FollowsTheLocaleEnvironment) {
  const LanguageCase& c = GetParam();
  std::vector<std::string> preferred = platform::preferredLanguages(lookupIn(c.env));
  EXPECT_EQ(platform::chooseLanguage(preferred, allCandidates()), c.language) << c.what;
}

// Trace: LANGUAGE "ko:ru" with LANG de gives ru, because ko has no texts and the next entry is
// taken before LANG; LC_ALL=C hides LANGUAGE while C.UTF-8 does not. Tests are named by index
// since the descriptions hold spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageChoice,
    testing::Values(
        LanguageCase{"LANG alone", {{"LANG", "de_DE.UTF-8"}}, "de"},
        LanguageCase{"a modifier", {{"LANG", "de_DE@euro"}}, "de"},
        LanguageCase{"a character set and a modifier", {{"LC_ALL", "fr_FR.UTF-8@euro"}}, "fr"},
        LanguageCase{"LANGUAGE before LANG", {{"LANGUAGE", "fr:de"}, {"LANG", "de_DE.UTF-8"}}, "fr"},
        LanguageCase{"LC_ALL=C hides LANGUAGE", {{"LC_ALL", "C"}, {"LANGUAGE", "fr"}}, "en"},
        LanguageCase{"LC_ALL=POSIX hides LANGUAGE", {{"LC_ALL", "POSIX"}, {"LANGUAGE", "fr"}}, "en"},
        LanguageCase{"C.UTF-8 leaves LANGUAGE in force", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "ru"}}, "ru"},
        LanguageCase{"LC_ALL=C.UTF-8 with LANGUAGE", {{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "fr:de"}}, "fr"},
        LanguageCase{"C.UTF-8 alone is no preference", {{"LANG", "C.UTF-8"}}, "en"},
        LanguageCase{"POSIX with a character set alone", {{"LC_MESSAGES", "POSIX.UTF-8"}}, "en"},
        LanguageCase{"Brazilian", {{"LANG", "pt_BR.UTF-8"}}, "pt-BR"},
        LanguageCase{"European Portuguese", {{"LANG", "pt_PT.UTF-8"}}, "pt"},
        LanguageCase{"Portuguese without region", {{"LANGUAGE", "pt"}}, "pt"},
        LanguageCase{"Russian", {{"LANG", "ru_RU.UTF-8"}}, "ru"},
        LanguageCase{"Chinese, China", {{"LANG", "zh_CN.UTF-8"}}, "zh-Hans"},
        LanguageCase{"Chinese, Singapore", {{"LANG", "zh_SG.UTF-8"}}, "zh-Hans"},
        LanguageCase{"a language with no texts", {{"LANG", "ko_KR.UTF-8"}}, "en"},
        LanguageCase{"a language only the toolkit has", {{"LANG", "ja_JP.UTF-8"}}, "ja"},
        LanguageCase{"regional English", {{"LANG", "en_GB.UTF-8"}}, "en"},
        LanguageCase{"regional German", {{"LANG", "de_AT.UTF-8"}}, "de"},
        LanguageCase{"no setting", {}, "en"},
        LanguageCase{"LC_ALL before LC_MESSAGES", {{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}}, "fr"},
        LanguageCase{"LC_MESSAGES before LANG", {{"LC_MESSAGES", "es_ES.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "es"},
        LanguageCase{"an empty variable is unset", {{"LC_ALL", ""}, {"LANGUAGE", ""}, {"LANG", "da_DK.UTF-8"}}, "da"},
        LanguageCase{"a later LANGUAGE entry that has texts", {{"LANGUAGE", "ko:ru"}, {"LANG", "de_DE.UTF-8"}}, "ru"},
        LanguageCase{"LANGUAGE without a locale", {{"LANGUAGE", "es"}}, "es"},
        LanguageCase{"garbage", {{"LANG", "!!\xff--_@."}}, "en"},
        LanguageCase{"a garbage entry is passed over", {{"LANGUAGE", "::x_%%:de"}}, "de"}),
    [](const testing::TestParamInfo<LanguageCase>& info) { return std::to_string(info.index); });

TEST(PreferredLanguages, EntriesLoseTheirCharacterSetAndModifierAndBecomeTags) {
  Env env{{"LANGUAGE", "pt_BR.UTF-8:fr::zh_Hans_CN:sr_RS@latin"}, {"LANG", "de_DE.UTF-8"}};
  // Character sets and modifiers are cut, underscores become hyphens and the empty entry is
  // dropped; LANG adds nothing once LANGUAGE gives entries.
  EXPECT_THAT(platform::preferredLanguages(lookupIn(env)), testing::ElementsAre("pt-BR", "fr", "zh-Hans-CN", "sr-RS"));
  EXPECT_THAT(platform::preferredLanguages(lookupIn({{"LANG", "C"}})), testing::IsEmpty());
  EXPECT_THAT(platform::preferredLanguages(lookupIn({{"LANG", "C.UTF-8"}})), testing::IsEmpty());
  // With no variable set the system tag is "en".
  EXPECT_EQ(platform::systemLocaleTag(lookupIn({{"LANG", "sr_Latn_RS.UTF-8"}})), "sr-Latn-RS");
  EXPECT_EQ(platform::systemLocaleTag(lookupIn({})), "en");
}

// Empty, NUL-holding, invalid UTF-8 and 5000-character tags must still yield some language, and an
// odd candidate must not stop "de" from matching.
TEST(ChooseLanguage, AnyStringIsSafe) {
  std::vector<std::string> odd = {"", "-", "_", "@", "x-private", "und", "root", "i-klingon", std::string(5000, 'a'),
                                  "de-DE-u-co-phonebk", "en-US-POSIX", std::string("d\0e", 3), "\xc3\x28", "zh-Hant-TW"};
  for (const std::string& tag : odd) {
    std::string chosen = platform::chooseLanguage({tag}, allCandidates());
    EXPECT_FALSE(chosen.empty()) << tag;
    EXPECT_EQ(platform::chooseLanguage({"de"}, {tag, "de"}), "de") << tag;
  }
  // With no candidates at all the choice is "en".
  EXPECT_EQ(platform::chooseLanguage({"fr"}, {}), "en");
}

// Reads every file as bytes in directory order, which is unordered; the catalogue sorts by name
// itself.
std::vector<std::pair<std::string, std::string>> readFolder(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    files.emplace_back(entry.path().filename().string(), bytes.str());
  }
  return files;
}

class BrokenCatalogue : public testing::Test {
 protected:
  void SetUp() override {
    contents_ = readFolder(std::filesystem::path(STARWAKE_TEST_FIXTURES) / "translations-broken");
    for (const auto& [name, bytes] : contents_) files_.push_back({name, bytes});
  }
  std::vector<std::pair<std::string, std::string>> contents_;
  std::vector<TranslationFile> files_;
};

TEST_F(BrokenCatalogue, BrokenFilesAreSkippedWholeAndTheFirstIsReported) {
  platform::Catalogue catalogue;
  // load reports only the first broken file, by name order, yet keeps the good ones.
  platform::MaybeError error = catalogue.load(files_);
  ASSERT_TRUE(error);
  // da.json comes first by name: a member that is not a text.
  EXPECT_THAT(error->text(), testing::StartsWith("cannot load da.json: "));
  EXPECT_THAT(error->text(), testing::HasSubstr("Count"));
  // Invalid JSON, a nested object, an array and a file that is no .json are skipped too.
  EXPECT_THAT(catalogue.languages(), testing::ElementsAre("en", "es"));
}

TEST_F(BrokenCatalogue, ASkippedLanguageIsNotOffered) {
  platform::Catalogue catalogue;
  catalogue.load(files_);
  for (const char* tag : {"de", "fr", "ru", "da"}) {
    // These languages were in broken files, so asking for them gives English.
    catalogue.chooseLanguage({tag}, {});
    EXPECT_EQ(catalogue.language(), "en") << tag;
    EXPECT_EQ(catalogue.lookup("Patch"), "Patch!") << tag;
  }
  // es-MX has no file of its own and falls back to es.
  catalogue.chooseLanguage({"es-MX"}, {});
  EXPECT_EQ(catalogue.language(), "es");
  EXPECT_EQ(catalogue.lookup("Patch"), "¡Parchear!");
}

TEST_F(BrokenCatalogue, LookupFallsBackToEnglishThenToTheKeyLoggedOnce) {
  platform::Catalogue catalogue;
  catalogue.load(files_);
  catalogue.chooseLanguage({"es"}, {});
  platform::LogCapture log;
  // Keys the Spanish file does not answer fall back to English without a log line; a key no file
  // has returns itself and is logged once although looked up twice.
  EXPECT_EQ(catalogue.lookup("Verify"), "Verificar");
  EXPECT_EQ(catalogue.lookup("OnlyEnglish"), "English only");
  EXPECT_EQ(catalogue.lookup("Blank"), "Blank in English");
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(catalogue.lookup("NoSuchKey"), "NoSuchKey");
  EXPECT_EQ(catalogue.lookup("NoSuchKey"), "NoSuchKey");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Missing translation for key NoSuchKey"});
}

TEST(Catalogue, FilesLoadInNameOrderAndAGoodSetHasNoError) {
  std::string en = R"({"Patch": "Patch!"})";
  std::string ptBR = R"({"Patch": "Aplicar patch!"})";
  std::string pt = R"({"Patch": "Aplicar correção!"})";
  platform::Catalogue catalogue;
  // Given out of order, the files load in name order, and "pt-BR.json" sorts before "pt.json"
  // because "-" comes before ".".
  EXPECT_FALSE(catalogue.load({{"pt.json", pt}, {"en.json", en}, {"pt-BR.json", ptBR}}));
  EXPECT_THAT(catalogue.languages(), testing::ElementsAre("en", "pt-BR", "pt"));
  // pt-PT has no file and falls back to pt; pt-BR finds its own file.
  catalogue.chooseLanguage({"pt-PT"}, {});
  EXPECT_EQ(catalogue.lookup("Patch"), "Aplicar correção!");
  catalogue.chooseLanguage({"pt-BR"}, {});
  EXPECT_EQ(catalogue.lookup("Patch"), "Aplicar patch!");
}

TEST(Catalogue, ALanguageOnlyOthersCarryGivesEnglishTexts) {
  platform::Catalogue catalogue;
  catalogue.load({{"en.json", R"({"Patch": "Patch!"})"}, {"de.json", R"({"Patch": "Patchen!"})"}});
  // ja comes from the extra list, with no file, so it is chosen but its texts are English.
  catalogue.chooseLanguage({"ja-JP"}, {"ja"});
  EXPECT_EQ(catalogue.language(), "ja");
  EXPECT_EQ(catalogue.lookup("Patch"), "Patch!");
}

TEST(Catalogue, InvalidUtf8AndBadNamesAreBrokenFiles) {
  platform::Catalogue catalogue;
  // Byte 0xFF in a string is not valid UTF-8, so de.json fails while en.json loads.
  platform::MaybeError error = catalogue.load({{"de.json", "{\"Patch\": \"\xff\"}"}, {"en.json", "{}"}});
  ASSERT_TRUE(error);
  EXPECT_THAT(error->text(), testing::StartsWith("cannot load de.json: "));
  // A load whose only file has a name that is no language tag fails, and the languages of the
  // earlier load remain.
  error = catalogue.load({{"not a tag!.json", "{}"}});
  ASSERT_TRUE(error);
  EXPECT_THAT(catalogue.languages(), testing::ElementsAre("en"));
}

class ProcessCatalogue : public testing::Test {
 protected:
  // ASSERT only works in a function returning void, hence a helper that loads and checks in one
  // step.
  void load(const Env& env) {
    platform::MaybeError error = platform::loadTranslations(
        {{"en.json", en_}, {"de.json", de_}}, {"ja"}, lookupIn(env));
    ASSERT_FALSE(error) << error->text();
  }
  std::string en_ = R"json({"VerifyFail": "%d files failed verification.", "DownloadingFile": "Downloading %s",
    "PatchBytesProgress": "%s of %s (%.0f%%)", "PatchFilesProgress": "%.0f of %.0f files"})json";
  std::string de_ = R"({"VerifyFail": "Bei %d Dateien schlug die Prüfung fehl."})";
};

TEST_F(ProcessCatalogue, TheLanguageComesFromTheEnvironment) {
  load({{"LANG", "de_CH.UTF-8"}});
  EXPECT_EQ(platform::translationLanguage(), "de");
  // The German text takes the %d argument 3.
  EXPECT_EQ(platform::trf("VerifyFail", 3), "Bei 3 Dateien schlug die Prüfung fehl.");
  // A %s argument holding "%s%n" is inserted as text, not read as a format.
  EXPECT_EQ(platform::trf("DownloadingFile", std::string("%s%n.dll")), "Downloading %s%n.dll");
  // ja has no file, so its texts are the English ones.
  load({{"LANG", "ja_JP.UTF-8"}});
  EXPECT_EQ(platform::translationLanguage(), "ja");
  EXPECT_EQ(platform::trf("VerifyFail", 3), "3 files failed verification.");
}

TEST_F(ProcessCatalogue, ArgumentsThatDoNotFitTheTextGiveTheTextUnformatted) {
  load({});
  platform::LogCapture log;
  // A string for %d, too few arguments, or an int for %f leaves the text unformatted and logs the
  // key.
  EXPECT_EQ(platform::trf("VerifyFail", std::string("three")), "%d files failed verification.");
  EXPECT_EQ(platform::trf("PatchFilesProgress", 3, 10), "%.0f of %.0f files");
  EXPECT_EQ(platform::trf("PatchFilesProgress", 3.0), "%.0f of %.0f files");
  EXPECT_THAT(log.text(), testing::HasSubstr("Cannot format the text of VerifyFail"));
}

TEST_F(ProcessCatalogue, WholePercentagesRoundHalfToEven) {
  load({});
  struct Case {
    double percent;
    const char* shown;
  };
  // Halves go to the even whole number: 0.5 gives 0, 1.5 gives 2, 2.5 gives 2; 0.49999999999999994
  // lies below a half and gives 0.
  for (Case c : {Case{41.6, "(42%)"}, Case{0.5, "(0%)"}, Case{1.5, "(2%)"}, Case{2.5, "(2%)"}, Case{99.5, "(100%)"},
                 Case{100.5, "(100%)"}, Case{0.49999999999999994, "(0%)"}, Case{50, "(50%)"}}) {
    EXPECT_EQ(platform::trf("PatchBytesProgress", std::string("512KiB"), std::string("1MiB"), c.percent),
              std::string("512KiB of 1MiB ") + c.shown)
        << c.percent;
  }
  // The same rounding applies to %.0f in file counts: 2.5 shows as 2.
  EXPECT_EQ(platform::trf("PatchFilesProgress", 2.5, 10.0), "2 of 10 files");
}

}  // namespace
