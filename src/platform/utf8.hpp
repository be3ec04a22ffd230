#pragma once
// UTF-8 decoding by Unicode's rules: a well-formed sequence is one to four bytes, never an
// overlong form, a surrogate or a code point above U+10FFFF. Header only and free of C++23, so
// that the JSON decoder's fuzz build (C++20, without the platform library) takes it too.
#include <cstddef>
#include <string_view>

namespace platform::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';
inline constexpr std::string_view kReplacementText = "\xEF\xBF\xBD";

// How many bytes of an ill-formed sequence one replacement character stands for.
enum class Invalid {
  // One byte: each byte that starts no well-formed sequence stands alone (what counts as a
  // character where text is shortened, escaped or drawn byte by byte).
  eachByte,
  // The maximal subpart, Unicode's recommended practice (ICU and the WHATWG encoding standard
  // follow it): the longest start of a well-formed sequence, at least one byte.
  maximalSubpart,
};

struct Sequence {
  char32_t codePoint;  // kReplacement when not valid
  std::size_t length;  // in bytes, at least 1
  bool valid;
  friend constexpr bool operator==(const Sequence&, const Sequence&) = default;
};

// The sequence at the start of `text`, which must not be empty.
constexpr Sequence decodeFirst(std::string_view text, Invalid invalid = Invalid::eachByte) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {kReplacement, 1, false};
  }
  char32_t codePoint = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if (k >= text.size() || byte(k) < (k == 1 ? low : 0x80) || byte(k) > (k == 1 ? high : 0xBF)) {
      return {kReplacement, invalid == Invalid::maximalSubpart ? k : 1, false};
    }
    codePoint = (codePoint << 6) | (byte(k) & 0x3F);
  }
  return {codePoint, length, true};
}

// Calls `f(sequence, offset)` for each sequence of `text` in order.
template <class F>
constexpr void forEachSequence(std::string_view text, F&& f, Invalid invalid = Invalid::eachByte) {
  for (std::size_t at = 0; at < text.size();) {
    const Sequence sequence = decodeFirst(text.substr(at), invalid);
    f(sequence, at);
    at += sequence.length;
  }
}

}  // namespace platform::utf8
