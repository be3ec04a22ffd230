#pragma once
// Translated texts: the player's language from the locale environment, a catalogue of flat JSON
// message files (one per language), and the process-wide lookup the program's texts go through.
#include <fmt/printf.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace platform {

// Reads one environment variable; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The process environment.
std::optional<std::string> processEnv(const char* name);

// The player's preferred languages as BCP 47 tags, most preferred first: LANGUAGE (a ":" list)
// unless the locale (first set of LC_ALL, LC_MESSAGES, LANG) is C or POSIX, else that locale.
// Each entry loses its character set (from the first ".") and "_" becomes "-", so pt_BR.UTF-8
// gives "pt-BR". Empty when there is no preference. Variables set to "" count as unset.
std::vector<std::string> preferredLanguages(const EnvLookup& getenv = processEnv);

// The best match of `preferred` among `candidates` (BCP 47 matching), as written in
// `candidates`; "en" when nothing matches. English is always a candidate and ranks first.
// Tags that do not parse are ignored on both sides.
std::string chooseLanguage(const std::vector<std::string>& preferred,
                           const std::vector<std::string>& candidates);

// The system locale as a language tag, as the toolkit reports it: the most preferred language,
// or "en" when there is none.
std::string systemLocaleTag(const EnvLookup& getenv = processEnv);

// One message file: its name ("<language tag>.json") and its bytes.
struct TranslationFile {
  std::string name;
  std::string_view bytes;
};

// Texts by language and key. Safe to read from several threads once loaded.
class Catalogue {
 public:
  // Adds every file, in name order. A file that is not a flat JSON object of texts, or whose
  // name is not a language tag followed by ".json", is skipped whole; the first error is
  // returned and the other files still load.
  MaybeError load(std::vector<TranslationFile> files);

  // The tags of the loaded languages, in name order.
  std::vector<std::string> languages() const;

  // Chooses the language for `preferred` among the loaded ones and `extraLanguages` (languages
  // that others, such as the GUI toolkit, carry texts for). Until this is called: English.
  void chooseLanguage(const std::vector<std::string>& preferred,
                      const std::vector<std::string>& extraLanguages);
  const std::string& language() const { return language_; }

  // The text of `key` in the chosen language, else in English, else the key itself (logged the
  // first time for each key). An empty text counts as missing.
  std::string lookup(std::string_view key) const;

 private:
  using Texts = std::map<std::string, std::string, std::less<>>;
  const std::string* find(const std::string& language, std::string_view key) const;

  std::map<std::string, Texts> texts_;  // by language tag
  std::string language_ = "en";
  struct Missing {
    std::mutex mutex;
    std::set<std::string, std::less<>> keys;
  };
  std::shared_ptr<Missing> missing_ = std::make_shared<Missing>();
};

// A translation key. Only a compile-time constant can become one: texts are looked up by fixed
// keys, never by data.
class TranslationKey {
 public:
  consteval TranslationKey(const char* key) : key_(key) {}
  std::string_view text() const { return key_; }

 private:
  const char* key_;
};

// Replaces the process-wide catalogue with `files`, choosing the language from the environment
// among them and `extraLanguages`. Returns the first broken file's error; the rest still load.
MaybeError loadTranslations(std::vector<TranslationFile> files,
                            const std::vector<std::string>& extraLanguages,
                            const EnvLookup& getenv = processEnv);
// The chosen language of the process-wide catalogue ("en" before any load).
std::string translationLanguage();

// The process-wide text of `key` (Catalogue::lookup).
std::string tr(TranslationKey key);

namespace detail {
void logTranslationFormatError(std::string_view key, std::string_view error);
}

// The text of `key` used as a printf-style format for `args`, e.g. trf("VerifyFail", 3). The
// argument types are checked against the text when it runs: a text that does not fit its
// arguments is returned unformatted and logged.
template <class... Args>
std::string trf(TranslationKey key, const Args&... args) {
  std::string format = tr(key);
  try {
    return fmt::sprintf(format, args...);
  } catch (const fmt::format_error& e) {
    detail::logTranslationFormatError(key.text(), e.what());
    return format;
  }
}

}  // namespace platform
