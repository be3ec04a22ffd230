#include "platform/text.hpp"

#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <cstdint>
#include <memory>

#include "platform/utf8.hpp"

namespace platform {
namespace {

// Unicode's White_Space; bytes that are not well-formed UTF-8 are none.
bool isSpace(const utf8::Sequence& sequence) {
  return sequence.valid && u_isUWhiteSpace(static_cast<UChar32>(sequence.codePoint));
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    const utf8::Sequence sequence = utf8::decodeFirst(text.substr(begin, end - begin));
    if (!isSpace(sequence)) break;
    begin += sequence.length;
  }
  while (end > begin) {
    // A UTF-8 sequence is at most four bytes: its lead byte is the first non-continuation byte.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const utf8::Sequence sequence = utf8::decodeFirst(text.substr(start, end - start));
    if (!isSpace(sequence) || start + sequence.length != end) break;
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
