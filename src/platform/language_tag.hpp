#pragma once
// Language tags (BCP 47) read into ICU locales. For the platform's own ICU code and its tests:
// the header brings ICU with it.
#include <unicode/locid.h>

#include <optional>
#include <string_view>

namespace platform {

// The locale that `tag` names; none for an empty tag or one that ICU does not read as BCP 47.
std::optional<icu::Locale> parseLanguageTag(std::string_view tag);

}  // namespace platform
