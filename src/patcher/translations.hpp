#pragma once
// The patcher's own translations, compiled into the executable.
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/translations.hpp"

namespace patcher {

// The files of translations/ as (name, bytes), in name order.
std::vector<platform::TranslationFile> embeddedTranslations();

// Loads the embedded translations as the process-wide catalogue (platform::tr, platform::trf),
// choosing the language from the environment among them and `extraLanguages` (the languages the
// GUI toolkit carries texts for). Returns the first broken file's error; the others still load.
platform::MaybeError loadTranslations(const std::vector<std::string>& extraLanguages);

}  // namespace patcher
