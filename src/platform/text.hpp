#pragma once
// Text helpers that follow Unicode rather than the C locale.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// `text` without the characters that Unicode counts as white space (the White_Space property:
// ASCII tab to carriage return and space, U+0085, U+00A0, U+2000 to U+200A, U+3000 and the rest)
// at either end. Bytes that are not valid UTF-8 are not white space and stop the trimming.
std::string_view trimSpace(std::string_view text);

// `text` lower-cased by Unicode's full case mapping, independent of the locale. Bytes that are
// not valid UTF-8 become U+FFFD.
std::string lowerCase(std::string_view text);

// Where lines of `text` may end, as byte offsets after each line's last byte (the last one is
// text.size()), by Unicode's line breaking rules: after spaces, between ideographs, never
// before closing punctuation. `mandatory` marks the ends of lines that a line feed closes.
struct LineBreak {
  std::size_t offset;
  bool mandatory;
  bool operator==(const LineBreak&) const = default;
};
std::vector<LineBreak> lineBreaks(std::string_view text);

}  // namespace platform
