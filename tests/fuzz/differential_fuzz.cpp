// libFuzzer target: the manifest and catalogue decoders and RapidJSON, a strict parser, agree on
// whether the input is JSON at all (RFC 8259). A decoder may still refuse valid JSON of the wrong
// shape (a number for an id, an object for the catalogue); it may never accept text that is not
// JSON, nor call valid JSON malformed.
//
// The decoders' own rules, where RapidJSON answers differently, are the documented exceptions:
// - invalid UTF-8 inside a string is accepted (it becomes U+FFFD): RapidJSON parses without
//   checking the encoding, which accepts it too;
// - a lone surrogate escape such as "\ud800" is valid by the grammar and becomes U+FFFD; where
//   RapidJSON refuses one, it parses again with that escape as "\ufffd";
// - a number beyond a double's range is valid by the grammar; where RapidJSON refuses one as too
//   big, it parses again with that number as a 0 padded with spaces to its length;
// - nesting deeper than kMaxJsonDepth, and more file records than kMaxFileRecords, fail to decode:
//   limits of ours, not of the grammar;
// - RapidJSON takes a NUL byte outside a string for the end of the input: what it accepted counts
//   only when it has read every byte.
#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/decode_core.hpp"

namespace {

constexpr unsigned kStrict = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The end of the JSON number that starts at `at` (its longest valid prefix).
std::size_t numberEnd(std::string_view s, std::size_t at) {
  std::size_t i = at;
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else {
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  if (i + 1 < s.size() && s[i] == '.' && isDigit(s[i + 1])) {
    i += 2;
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && isDigit(s[j])) {
      while (j < s.size() && isDigit(s[j])) ++j;
      i = j;
    }
  }
  return i;
}

// Whether RapidJSON, with the exceptions above, takes `input` for one JSON text.
bool strictlyJson(std::string text) {
  for (;;) {
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::BaseReaderHandler<> ignore;
    rapidjson::Reader reader;
    const rapidjson::ParseResult result = reader.Parse<kStrict>(stream, ignore);
    if (result) return stream.Tell() == text.size();
    const std::size_t at = result.Offset();
    if (result.Code() == rapidjson::kParseErrorStringUnicodeSurrogateInvalid && text.compare(at, 2, "\\u") == 0 &&
        at + 6 <= text.size()) {
      text.replace(at, 6, "\\ufffd");
      continue;
    }
    if (result.Code() == rapidjson::kParseErrorNumberTooBig) {
      const std::size_t end = numberEnd(text, at);
      if (end - at > 1) {
        text.replace(at, end - at, "0" + std::string(end - at - 1, ' '));
        continue;
      }
    }
    return false;
  }
}

enum class Verdict { json, notJson, noClaim };

// What a decoder's outcome says about the text: decoded, malformed, or refused for its shape or
// one of our limits.
Verdict verdict(const std::optional<std::string>& failure) {
  if (!failure) return Verdict::json;
  return failure->starts_with("malformed JSON") ? Verdict::notJson : Verdict::noClaim;
}

void agree(const char* decoder, Verdict ours, bool strict, std::string_view input) {
  if (ours == Verdict::noClaim || (ours == Verdict::json) == strict) return;
  std::fprintf(stderr, "%s says %s, RapidJSON says %s, for %zu bytes\n", decoder,
               ours == Verdict::json ? "JSON" : "malformed", strict ? "JSON" : "not JSON", input.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const bool strict = strictlyJson(std::string(body));

  shared::Version version;
  agree("the manifest decoder", verdict(shared::detail::decodeVersionInto(body, version)), strict, body);
  std::optional<std::vector<std::string>> list;
  agree("the catalogue decoder", verdict(shared::detail::decodeStringListInto(body, list)), strict, body);
  return 0;
}
