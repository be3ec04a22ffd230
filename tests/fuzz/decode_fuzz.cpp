// libFuzzer target: every input decodes to a value or a failure text, never a crash, a hang or
// an escaping exception, and whatever decodes holds only well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shared/decode_core.hpp"

namespace {

// Decides by the lead byte how many continuation bytes follow, then narrows only the first
// continuation byte's range so that overlong forms, surrogates and code points above U+10FFFF
// fail. For example, E0 80 80 fails because E0 needs A0..BF next, ED A0 80 fails because ED allows
// only up to 9F, and F4 90 80 80 fails because F4 allows only up to 8F. C0, C1, F5..FF and a bare
// continuation byte all fall to the final else.
bool wellFormedUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t need;
    unsigned char low = 0x80, high = 0xBF;
    if (c < 0x80) {
      need = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      low = c == 0xE0 ? 0xA0 : 0x80;
      high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      low = c == 0xF0 ? 0x90 : 0x80;
      high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= need; ++k) {
      // A sequence whose continuation bytes would run past the end counts as truncated and fails.
      if (i + k >= s.size()) return false;
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return false;
    }
    i += need + 1;
  }
  return true;
}

// Aborting makes libFuzzer record the input as a crash.
void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  shared::Version version;
  // A failed decode must still explain itself, so empty failure text also aborts.
  if (auto failure = shared::detail::decodeVersionInto(body, version)) {
    check(!failure->empty());
  } else {
    check(wellFormedUtf8(version.PatchVersion));
    for (const auto& f : version.FileDetails) {
      check(wellFormedUtf8(f.Id) && wellFormedUtf8(f.FileName) && wellFormedUtf8(f.Path) &&
            wellFormedUtf8(f.CheckSum) && wellFormedUtf8(f.LastUpdateDate));
    }
  }

  std::optional<std::vector<std::string>> list;
  if (auto failure = shared::detail::decodeStringListInto(body, list)) {
    check(!failure->empty());
  } else if (list) {
    for (const auto& s : *list) check(wellFormedUtf8(s));
  }
  return 0;
}
