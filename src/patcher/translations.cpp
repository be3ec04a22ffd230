/*
 * Feeds the compiled-in translation files and the extra languages to the platform loader.
 */
#include "patcher/translations.hpp"

namespace patcher {

platform::MaybeError loadTranslations(const std::vector<std::string>& extraLanguages) {
  return platform::loadTranslations(embeddedTranslations(), extraLanguages);
}

}  // namespace patcher
