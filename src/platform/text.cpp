#include "platform/text.hpp"

#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>

namespace platform {
namespace {

// The code point of the UTF-8 sequence at `pos` that ends before `end`, or a negative value for a
// malformed one; `pos` moves past it.
UChar32 decodeAt(std::string_view text, std::size_t& pos, std::size_t end) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int64_t i = static_cast<std::int64_t>(pos);
  const auto length = static_cast<std::int64_t>(end);
  UChar32 c;
  U8_NEXT(s, i, length, c);
  pos = static_cast<std::size_t>(i);
  return c;
}

bool isSpace(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

std::string_view trimSpace(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    std::size_t next = begin;
    if (!isSpace(decodeAt(text, next, end))) break;
    begin = next;
  }
  while (end > begin) {
    // A UTF-8 sequence is at most four bytes: its lead byte is the first non-continuation byte.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t next = start;
    if (!isSpace(decodeAt(text, next, end)) || next != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string lowerCase(std::string_view text) {
  // The root locale: a Turkish or Lithuanian system must not change what a name compares equal to.
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::vector<LineBreak> lineBreaks(std::string_view text) {
  std::vector<LineBreak> breaks;
  UErrorCode status = U_ZERO_ERROR;
  // Over UTF-8 text, the iterator's positions are byte offsets.
  std::unique_ptr<UText, decltype(&utext_close)> utf8(
      utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status), &utext_close);
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> lines(ubrk_open(UBRK_LINE, "", nullptr, 0, &status),
                                                               &ubrk_close);
  if (U_SUCCESS(status)) ubrk_setUText(lines.get(), utf8.get(), &status);
  if (U_FAILURE(status)) return {{text.size(), false}};
  for (std::int32_t at = ubrk_next(lines.get()); at != UBRK_DONE; at = ubrk_next(lines.get())) {
    const std::int32_t rule = ubrk_getRuleStatus(lines.get());
    const bool hard = rule >= UBRK_LINE_HARD && rule < UBRK_LINE_HARD_LIMIT;
    breaks.push_back({static_cast<std::size_t>(at), hard});
  }
  if (breaks.empty() || breaks.back().offset != text.size()) breaks.push_back({text.size(), false});
  return breaks;
}

}  // namespace platform
