#pragma once
// Text helpers that follow Unicode rather than the C locale.
#include <string>
#include <string_view>

namespace platform {

// `text` without the characters that Unicode counts as white space (the White_Space property:
// ASCII tab to carriage return and space, U+0085, U+00A0, U+2000 to U+200A, U+3000 and the rest)
// at either end. Bytes that are not valid UTF-8 are not white space and stop the trimming.
std::string_view trimSpace(std::string_view text);

// `text` lower-cased by Unicode's full case mapping, independent of the locale. Bytes that are
// not valid UTF-8 become U+FFFD.
std::string lowerCase(std::string_view text);

}  // namespace platform
