/*
 * Turns the locale environment into ranked language tags and matches them against the available
 * tags with ICU's LocaleMatcher. A Catalogue holds texts by tag. loadTranslations fills a new
 * Catalogue and then swaps it in as the process-wide one under a mutex. tr and translationLanguage
 * copy that shared pointer under the same mutex and then read without it.
 */
#include "platform/translations.hpp"

#include <unicode/localematcher.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/language_tag.hpp"
#include "platform/log.hpp"

namespace platform {
namespace {

std::optional<std::string> setValue(const EnvLookup& getenv, const char* name) {
  std::optional<std::string> value = getenv(name);
  // A variable set to the empty string counts as unset, so an empty LC_ALL lets LC_MESSAGES or
  // LANG decide.
  if (value && value->empty()) return std::nullopt;
  return value;
}

// "pt_BR.UTF-8" -> "pt-BR", "de_DE@euro" -> "de-DE": neither the character set nor the
// modifier is part of a language tag.
std::string localeToTag(std::string_view entry) {
  // Without a '.' or '@', find_first_of gives npos and the whole entry is kept.
  std::string tag(entry.substr(0, entry.find_first_of(".@")));
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

}  // namespace

std::optional<std::string> processEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> preferredLanguages(const EnvLookup& getenv) {
  std::optional<std::string> locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if ((locale = setValue(getenv, name))) break;
  }
  // Only the plain C and POSIX locales hide LANGUAGE: C.UTF-8 names a character set, and the C
  // library's message lookup reads LANGUAGE beside it too.
  std::vector<std::string> out;
  if (locale && (*locale == "C" || *locale == "POSIX")) return out;
  if (std::optional<std::string> language = setValue(getenv, "LANGUAGE")) {
    std::string_view rest = *language;
    // Each ':'-separated entry is converted: LANGUAGE=fr_FR:de gives {"fr-FR", "de"}. Empty
    // entries, as in "fr::de", are dropped.
    while (true) {
      size_t colon = rest.find(':');
      std::string tag = localeToTag(rest.substr(0, colon));
      if (!tag.empty()) out.push_back(std::move(tag));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    // A LANGUAGE with no usable entry, such as ":", falls through to the locale.
    if (!out.empty()) return out;
  }
  if (locale) {
    // C.UTF-8 and its kin name no language.
    std::string tag = localeToTag(*locale);
    if (!tag.empty() && tag != "C" && tag != "POSIX") out.push_back(std::move(tag));
  }
  return out;
}

std::string chooseLanguage(const std::vector<std::string>& preferred,
                           const std::vector<std::string>& candidates) {
  // The matcher prefers the earlier of two equally good candidates, and it reads a bare "pt" as
  // Brazilian; ranking a bare language before its regional forms keeps pt-PT on "pt" while
  // pt-BR still finds its exact match.
  std::vector<std::string> tags{"en"};
  // Sorting and deduplicating puts "pt" before "pt-BR". English appears once, at index 0, whatever
  // the caller passes.
  std::vector<std::string> rest(candidates);
  std::sort(rest.begin(), rest.end());
  rest.erase(std::unique(rest.begin(), rest.end()), rest.end());
  for (std::string& tag : rest) {
    if (tag != "en") tags.push_back(std::move(tag));
  }

  std::vector<icu::Locale> supported;
  std::vector<size_t> tagOf;  // index into tags for each supported locale
  // Tags that do not parse get no supported locale, so matcher indices differ from tag indices. If
  // only tags[1] fails, supported index 1 maps through tagOf to tags[2].
  for (size_t i = 0; i < tags.size(); ++i) {
    if (std::optional<icu::Locale> locale = parseLanguageTag(tags[i])) {
      supported.push_back(*locale);
      tagOf.push_back(i);
    }
  }
  std::vector<icu::Locale> desired;
  for (const std::string& tag : preferred) {
    if (std::optional<icu::Locale> locale = parseLanguageTag(tag)) desired.push_back(*locale);
  }
  if (desired.empty()) return "en";

  UErrorCode status = U_ZERO_ERROR;
  icu::LocaleMatcher::Builder builder;
  builder.setSupportedLocales(supported.begin(), supported.end());
  // With no default locale, a request that matches nothing yields a negative supported index
  // rather than a fallback. The check below turns that into "en".
  builder.setDefaultLocale(nullptr);
  icu::LocaleMatcher matcher = builder.build(status);
  if (U_FAILURE(status)) return "en";
  icu::Locale::RangeIterator<std::vector<icu::Locale>::const_iterator> iterator(desired.cbegin(),
                                                                              desired.cend());
  icu::LocaleMatcher::Result result = matcher.getBestMatchResult(iterator, status);
  if (U_FAILURE(status) || result.getSupportedIndex() < 0) return "en";
  return tags[tagOf[static_cast<size_t>(result.getSupportedIndex())]];
}

std::string systemLocaleTag(const EnvLookup& getenv) {
  std::vector<std::string> preferred = preferredLanguages(getenv);
  return preferred.empty() ? "en" : preferred.front();
}

MaybeError Catalogue::load(std::vector<TranslationFile> files) {
  // Name order fixes which broken file's error is the one returned.
  std::sort(files.begin(), files.end(),
            [](const TranslationFile& a, const TranslationFile& b) { return a.name < b.name; });
  MaybeError first;
  auto broken = [&](const TranslationFile& file, std::string_view why) {
    if (!first) first = Error("cannot load " + file.name + ": " + std::string(why));
  };
  constexpr std::string_view suffix = ".json";
  for (const TranslationFile& file : files) {
    std::string_view name = file.name;
    if (!name.ends_with(suffix)) {
      broken(file, "the name does not end in .json");
      continue;
    }
    std::string tag(name.substr(0, name.size() - suffix.size()));
    if (!parseLanguageTag(tag)) {
      broken(file, "the name is not a language tag");
      continue;
    }
    nlohmann::json json;
    try {
      json = nlohmann::json::parse(file.bytes.begin(), file.bytes.end());
    } catch (const nlohmann::json::exception& e) {
      broken(file, e.what());
      continue;
    }
    if (!json.is_object()) {
      broken(file, "not a JSON object");
      continue;
    }
    // Values are collected in a local map first, so a file with any non-text value adds none of
    // its keys.
    Texts texts;
    bool flat = true;
    for (const auto& [key, value] : json.items()) {
      if (!value.is_string()) {
        broken(file, "the value of \"" + key + "\" is not a text");
        flat = false;
        break;
      }
      texts.insert_or_assign(key, value.get<std::string>());
    }
    if (!flat) continue;
    // This creates the language's map on first use. A later file for the same tag overwrites any
    // keys it repeats.
    Texts& into = texts_[tag];
    for (auto& [key, text] : texts) into.insert_or_assign(key, std::move(text));
  }
  return first;
}

std::vector<std::string> Catalogue::languages() const {
  std::vector<std::pair<std::string, std::string>> byName;  // (file name, tag)
  // Sorting by file name rather than by tag keeps load's order. "pt-BR.json" comes before
  // "pt.json" because '-' sorts before '.', whereas the bare tag "pt" would sort before "pt-BR".
  for (const auto& entry : texts_) byName.emplace_back(entry.first + ".json", entry.first);
  std::sort(byName.begin(), byName.end());
  std::vector<std::string> out;
  for (auto& entry : byName) out.push_back(std::move(entry.second));
  return out;
}

void Catalogue::chooseLanguage(const std::vector<std::string>& preferred,
                               const std::vector<std::string>& extraLanguages) {
  std::vector<std::string> candidates = languages();
  candidates.insert(candidates.end(), extraLanguages.begin(), extraLanguages.end());
  language_ = platform::chooseLanguage(preferred, candidates);
}

const std::string* Catalogue::find(const std::string& language, std::string_view key) const {
  auto texts = texts_.find(language);
  if (texts == texts_.end()) return nullptr;
  auto text = texts->second.find(key);
  // An empty text counts as absent, so lookup falls back to English and then to the key.
  if (text == texts->second.end() || text->second.empty()) return nullptr;
  return &text->second;
}

std::string Catalogue::lookup(std::string_view key) const {
  if (const std::string* text = find(language_, key)) return *text;
  if (const std::string* text = find("en", key)) return *text;
  bool first;
  {
    // missing_ has its own mutex, so a const lookup can record keys. Holding the mutex through a
    // shared_ptr leaves Catalogue movable.
    std::lock_guard lock(missing_->mutex);
    // emplace succeeds only for a key not yet recorded, so each missing key is logged once per
    // catalogue. Logging happens after the lock is released.
    first = missing_->keys.emplace(key).second;
  }
  if (first) logf("Missing translation for key %s\n", key);
  return std::string(key);
}

namespace {

std::mutex& catalogueMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const Catalogue>& currentCatalogue() {
  // This starts as an empty catalogue, so before any load the language is "en" and tr returns each
  // key itself.
  static std::shared_ptr<const Catalogue> catalogue = std::make_shared<const Catalogue>();
  return catalogue;
}

std::shared_ptr<const Catalogue> catalogue() {
  std::lock_guard lock(catalogueMutex());
  // The copy keeps its catalogue alive after a reload replaces the shared one.
  return currentCatalogue();
}

}  // namespace

MaybeError loadTranslations(std::vector<TranslationFile> files,
                            const std::vector<std::string>& extraLanguages, const EnvLookup& getenv) {
  auto loaded = std::make_shared<Catalogue>();
  MaybeError error = loaded->load(std::move(files));
  // Filling the catalogue and choosing its language happen before the lock is taken; only the swap
  // is guarded. The catalogue is installed even when a file failed.
  loaded->chooseLanguage(preferredLanguages(getenv), extraLanguages);
  std::lock_guard lock(catalogueMutex());
  currentCatalogue() = std::move(loaded);
  return error;
}

std::string translationLanguage() { return catalogue()->language(); }

std::string tr(TranslationKey key) { return catalogue()->lookup(key.text()); }

namespace detail {
void logTranslationFormatError(std::string_view key, std::string_view error) {
  logf("Cannot format the text of %s: %s\n", key, error);
}
}  // namespace detail

}  // namespace platform
