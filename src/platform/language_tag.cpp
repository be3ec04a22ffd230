/*
 * Reads a BCP 47 language tag into an ICU locale through ICU's own parser, giving none when it
 * fails.
 */
#include "platform/language_tag.hpp"

namespace platform {

std::optional<icu::Locale> parseLanguageTag(std::string_view tag) {
  if (tag.empty()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale =
      icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), static_cast<int32_t>(tag.size())), status);
  // Either an error status or a bogus locale counts as failure, so both are checked.
  if (U_FAILURE(status) || locale.isBogus()) return std::nullopt;
  return locale;
}

}  // namespace platform
