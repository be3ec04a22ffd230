#pragma once
// The toolkit's own texts (dialog buttons, the folder dialog) in the player's language.
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

// The language tags the toolkit carries texts for, English first.
const std::vector<std::string>& languages();
// The language of the toolkit's texts: chosen once from the locale environment.
const std::string& textLanguage();

namespace text {
inline constexpr std::string_view ok = "OK";
inline constexpr std::string_view cancel = "Cancel";
inline constexpr std::string_view open = "Open";
inline constexpr std::string_view home = "Home";
inline constexpr std::string_view parentFolder = "Parent folder";
inline constexpr std::string_view openFolder = "Open folder";
inline constexpr std::string_view noFolders = "No folders here";
inline constexpr std::string_view cannotList = "This folder cannot be read";
inline constexpr std::string_view noSuchFolder = "This folder does not exist";
}  // namespace text

// The text of `key` (one of toolkit::text) in the chosen language, else English, else the key.
std::string localText(std::string_view key);
// The same in a given language (tests).
std::string localText(std::string_view key, std::string_view language);

}  // namespace toolkit
