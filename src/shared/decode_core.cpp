#include "shared/decode_core.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/utf8.hpp"

namespace shared::detail {
namespace {

using Json = nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Before nlohmann's parser sees the body, three things it would refuse are rewritten into forms
// it accepts and that decode to the same result: invalid UTF-8 inside strings (it rejects it; we
// replace it by U+FFFD), lone surrogate escapes (it rejects them; we treat them as invalid text,
// \uFFFD), and numbers with a fraction or an exponent or of more than 20 digits (it rejects
// those that overflow a double, although they are valid JSON). Such a number's value is never
// used: no field takes one, so it only has to stay a non-integer; it becomes "0e0" with its own
// sign, padded with spaces to its length (dropping the sign would make "--1.5" valid). A stand-in
// that ends in its exponent cannot be continued by what follows it: "5e5e10" as "0.5e10" would
// be a valid number. A copy is made only once something changes.

class Prepared {
 public:
  explicit Prepared(std::string_view body) : body_(body) { scan(); }

  std::string_view text() const { return changed_ ? std::string_view(copy_) : body_; }

  // The parser takes a NUL byte outside strings for the end of the input; it is never JSON.
  std::optional<std::size_t> strayNul() const { return strayNul_; }

  // The body's byte offset that an offset into text() stands for (for failure texts).
  std::size_t originalOffset(std::size_t offset) const {
    auto after = std::upper_bound(shifts_.begin(), shifts_.end(), offset,
                                  [](std::size_t o, const Shift& s) { return o < s.newOffset; });
    if (after == shifts_.begin()) return offset;
    const Shift& s = *(after - 1);
    return s.oldOffset + (offset - s.newOffset);
  }

 private:
  struct Shift {
    std::size_t newOffset;  // in copy_, right after a replacement of a different length
    std::size_t oldOffset;  // the same place in body_
  };

  unsigned char at(std::size_t i) const { return static_cast<unsigned char>(body_[i]); }
  bool isDigit(std::size_t i) const { return i < body_.size() && at(i) >= '0' && at(i) <= '9'; }

  void replace(std::size_t from, std::size_t length, std::string_view with) {
    if (!changed_) copy_.reserve(body_.size() + 16);
    changed_ = true;
    copy_.append(body_.substr(copied_, from - copied_));
    copy_.append(with);
    copied_ = from + length;
    if (length != with.size()) shifts_.push_back({copy_.size(), copied_});
  }

  void scan() {
    std::size_t i = 0;
    const std::size_t n = body_.size();
    while (i < n) {
      unsigned char c = at(i);
      if (c == '"') {
        i = scanString(i + 1);
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        i = scanNumber(i);
      } else if (c == 0) {
        strayNul_ = i;
        return;
      } else {
        ++i;
      }
    }
    if (changed_) copy_.append(body_.substr(copied_));
  }

  // Returns the offset after the number (or after the one byte when no number starts here).
  std::size_t scanNumber(std::size_t start) {
    std::size_t i = start;
    if (at(i) == '-') ++i;
    const std::size_t digitsFrom = i;
    if (i < body_.size() && at(i) == '0') {
      ++i;
    } else if (isDigit(i)) {
      while (isDigit(i)) ++i;
    } else {
      return start + 1;
    }
    const std::size_t digits = i - digitsFrom;
    bool integer = true;
    if (i < body_.size() && at(i) == '.' && isDigit(i + 1)) {
      i += 1;
      while (isDigit(i)) ++i;
      integer = false;
    }
    if (i < body_.size() && (at(i) == 'e' || at(i) == 'E')) {
      std::size_t j = i + 1;
      if (j < body_.size() && (at(j) == '+' || at(j) == '-')) ++j;
      if (isDigit(j)) {
        while (isDigit(j)) ++j;
        i = j;
        integer = false;
      }
    }
    if (!integer || digits > 20) {
      // Every such token is at least three bytes long ("1.5", "1e5", or 21 digits), four with
      // its sign. Only a digit could continue the stand-in, and none follows: it would belong to
      // the number.
      std::string with = at(start) == '-' ? "-0e0" : "0e0";
      with.resize(i - start, ' ');
      replace(start, i - start, with);
    }
    return i;
  }

  // `i` is just after the opening quote; returns the offset after the closing one (or the end).
  std::size_t scanString(std::size_t i) {
    const std::size_t n = body_.size();
    while (i < n) {
      unsigned char c = at(i);
      if (c == '"') return i + 1;
      if (c == '\\') {
        i = scanEscape(i);
      } else if (c < 0x80) {
        ++i;
      } else {
        // One U+FFFD for each maximal ill-formed subpart, as the parsers that accept such text do.
        const auto sequence = platform::utf8::decodeFirst(body_.substr(i), platform::utf8::Invalid::maximalSubpart);
        if (!sequence.valid) replace(i, sequence.length, platform::utf8::kReplacementText);
        i += sequence.length;
      }
    }
    return n;
  }

  std::optional<unsigned> hex4(std::size_t i) const {
    if (i + 4 > body_.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
      unsigned char c = at(k);
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return std::nullopt;
      }
      value = value * 16 + digit;
    }
    return value;
  }

  // `i` is at a backslash. Malformed escapes are left for the parser to reject.
  std::size_t scanEscape(std::size_t i) {
    if (i + 1 >= body_.size() || at(i + 1) != 'u') return i + 2;
    auto unit = hex4(i + 2);
    if (!unit) return i + 2;
    auto isHigh = [](unsigned u) { return u >= 0xD800 && u <= 0xDBFF; };
    auto isLow = [](unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; };
    if (isHigh(*unit) && i + 7 < body_.size() && at(i + 6) == '\\' && at(i + 7) == 'u') {
      auto next = hex4(i + 8);
      if (next && isLow(*next)) return i + 12;
    }
    if (isHigh(*unit) || isLow(*unit)) replace(i, 6, "\\uFFFD");
    return i + 6;
  }

  std::string_view body_;
  std::string copy_;
  bool changed_ = false;
  std::size_t copied_ = 0;  // bytes of body_ already represented in copy_
  std::vector<Shift> shifts_;
  std::optional<std::size_t> strayNul_;
};

// ---------------------------------------------------------------------------------------------
// Member names.

enum class Field : unsigned char { none, patchVersion, fileDetails, id, fileName, path, checkSum, fileSize, lastUpdateDate };

struct Key {
  std::string_view name;
  Field field;
};

constexpr std::array<Key, 2> kVersionKeys{{{"patchVersion", Field::patchVersion}, {"fileDetails", Field::fileDetails}}};
constexpr std::array<Key, 6> kFileKeys{{
    {"id", Field::id},
    {"fileName", Field::fileName},
    {"path", Field::path},
    {"checkSum", Field::checkSum},
    {"fileSize", Field::fileSize},
    {"lastUpdateDate", Field::lastUpdateDate},
}};

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `name` (valid UTF-8) equals the ASCII `key` without regard to case. Besides ASCII
// letters, two characters outside ASCII fold onto ASCII letters: KELVIN SIGN (k) and LATIN
// SMALL LETTER LONG S (s).
bool equalsIgnoringCase(std::string_view name, std::string_view key) {
  std::size_t i = 0;
  for (char k : key) {
    if (i >= name.size()) return false;
    const char lower = asciiLower(k);
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      if (asciiLower(name[i]) != lower) return false;
      i += 1;
    } else if (name.substr(i, 3) == "\xE2\x84\xAA" && lower == 'k') {
      i += 3;
    } else if (name.substr(i, 2) == "\xC5\xBF" && lower == 's') {
      i += 2;
    } else {
      return false;
    }
  }
  return i == name.size();
}

template <std::size_t N>
Field matchKey(const std::array<Key, N>& keys, std::string_view name) {
  for (const Key& k : keys)
    if (k.name == name) return k.field;
  for (const Key& k : keys)
    if (equalsIgnoringCase(name, k.name)) return k.field;
  return Field::none;
}

std::string_view keyName(Field field) {
  for (const Key& k : kVersionKeys)
    if (k.field == field) return k.name;
  for (const Key& k : kFileKeys)
    if (k.field == field) return k.name;
  return "?";
}

// ---------------------------------------------------------------------------------------------
// The SAX handler: a stack of the open containers and what the next value goes to.

enum class Target { version, stringList };
enum class Frame : unsigned char { versionObject, fileList, fileObject, stringList, skipped };
enum class Kind { null, boolean, integer, unsignedInteger, floating, string, object, array };

class Decoder {
 public:
  Decoder(Target target, const Prepared& prepared, Version* version, std::optional<std::vector<std::string>>* list)
      : target_(target), prepared_(prepared), version_(version), list_(list) {}

  std::optional<std::string> failure;

  // nlohmann's SAX interface.
  bool null() { return value(Kind::null); }
  bool boolean(bool) { return value(Kind::boolean); }
  bool number_integer(Json::number_integer_t v) {
    integer_ = v;
    return value(Kind::integer);
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    unsigned_ = v;
    return value(Kind::unsignedInteger);
  }
  bool number_float(Json::number_float_t, const Json::string_t&) { return value(Kind::floating); }
  bool string(Json::string_t& v) {
    string_ = &v;
    return value(Kind::string);
  }
  bool binary(Json::binary_t&) { return fail("unexpected binary value"); }
  bool start_object(std::size_t) { return value(Kind::object); }
  bool end_object() { return pop(); }
  bool start_array(std::size_t) { return value(Kind::array); }
  bool end_array() { return pop(); }
  bool key(Json::string_t& name) {
    if (frames_.empty()) return true;
    if (frames_.back() == Frame::versionObject) field_ = matchKey(kVersionKeys, name);
    if (frames_.back() == Frame::fileObject) field_ = matchKey(kFileKeys, name);
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // what() reads "[json.exception.parse_error.101] parse error at line 1, column 3: <reason>";
    // the line and column count the rewritten text, so only the reason is kept.
    std::string_view what = ex.what();
    auto column = what.find("column ");
    auto colon = column == std::string_view::npos ? what.find("] ") : what.find(": ", column);
    std::string_view reason = colon == std::string_view::npos ? what : what.substr(colon + 2);
    failure = "malformed JSON at byte " + std::to_string(prepared_.originalOffset(position)) + ": " + std::string(reason);
    return false;
  }

 private:
  bool fail(std::string text) {
    failure = std::move(text);
    return false;
  }

  bool push(Frame frame) {
    if (frames_.size() >= kMaxJsonDepth)
      return fail("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    frames_.push_back(frame);
    return true;
  }

  bool pop() {
    frames_.pop_back();
    return true;
  }

  static bool isContainer(Kind kind) { return kind == Kind::object || kind == Kind::array; }

  // Where the value of the current member is described in failure texts.
  std::string where() const {
    std::string name(keyName(field_));
    if (frames_.back() == Frame::fileObject)
      return "fileDetails[" + std::to_string(version_->FileDetails.size() - 1) + "]." + name;
    return name;
  }

  bool value(Kind kind) {
    if (frames_.empty()) return root(kind);
    switch (frames_.back()) {
      case Frame::skipped:
        return isContainer(kind) ? push(Frame::skipped) : true;
      case Frame::versionObject:
        return versionMember(kind);
      case Frame::fileList:
        return fileListElement(kind);
      case Frame::fileObject:
        return fileMember(kind, version_->FileDetails.back());
      case Frame::stringList:
        return stringListElement(kind);
    }
    return true;
  }

  bool root(Kind kind) {
    if (target_ == Target::version) {
      if (kind == Kind::object) return push(Frame::versionObject);
      if (kind == Kind::null) return true;
      return fail("a release manifest must be a JSON object");
    }
    if (kind == Kind::array) {
      list_->emplace();
      return push(Frame::stringList);
    }
    if (kind == Kind::null) return true;
    return fail("expected a JSON array of strings");
  }

  bool skip(Kind kind) { return isContainer(kind) ? push(Frame::skipped) : true; }

  bool text(Kind kind, std::string& into) {
    if (kind == Kind::string) {
      into = std::move(*string_);
      return true;
    }
    if (kind == Kind::null) return true;
    return fail(where() + ": expected a string");
  }

  bool versionMember(Kind kind) {
    switch (field_) {
      case Field::patchVersion:
        return text(kind, version_->PatchVersion);
      case Field::fileDetails:
        if (kind == Kind::null || kind == Kind::array) version_->FileDetails.clear();
        if (kind == Kind::array) return push(Frame::fileList);
        if (kind == Kind::null) return true;
        return fail("fileDetails: expected an array of objects");
      default:
        return skip(kind);
    }
  }

  bool fileListElement(Kind kind) {
    if (version_->FileDetails.size() >= kMaxFileRecords)
      return fail("fileDetails: more than " + std::to_string(kMaxFileRecords) + " files");
    // A null element is a file whose fields all stay empty, as null leaves any field as it is.
    if (kind == Kind::null) {
      version_->FileDetails.emplace_back();
      return true;
    }
    if (kind != Kind::object)
      return fail("fileDetails[" + std::to_string(version_->FileDetails.size()) + "]: expected an object");
    version_->FileDetails.emplace_back();
    return push(Frame::fileObject);
  }

  bool fileMember(Kind kind, FileDetails& file) {
    switch (field_) {
      case Field::id:
        return text(kind, file.Id);
      case Field::fileName:
        return text(kind, file.FileName);
      case Field::path:
        return text(kind, file.Path);
      case Field::checkSum:
        return text(kind, file.CheckSum);
      case Field::lastUpdateDate:
        return text(kind, file.LastUpdateDate);
      case Field::fileSize:
        if (kind == Kind::integer) {
          file.FileSize = integer_;
          return true;
        }
        if (kind == Kind::unsignedInteger && unsigned_ <= std::uint64_t{std::numeric_limits<std::int64_t>::max()}) {
          file.FileSize = static_cast<std::int64_t>(unsigned_);
          return true;
        }
        if (kind == Kind::null) return true;
        return fail(where() + ": expected an integer in the signed 64-bit range");
      default:
        return skip(kind);
    }
  }

  bool stringListElement(Kind kind) {
    if (kind == Kind::string) {
      (*list_)->push_back(std::move(*string_));
      return true;
    }
    if (kind == Kind::null) {
      (*list_)->emplace_back();
      return true;
    }
    return fail("element " + std::to_string((*list_)->size()) + ": expected a string");
  }

  Target target_;
  const Prepared& prepared_;
  Version* version_;
  std::optional<std::vector<std::string>>* list_;
  std::vector<Frame> frames_;
  Field field_ = Field::none;
  std::int64_t integer_ = 0;
  std::uint64_t unsigned_ = 0;
  Json::string_t* string_ = nullptr;
};

std::optional<std::string> decode(Target target, std::string_view body, Version* version,
                                  std::optional<std::vector<std::string>>* list) {
  // The parser skips a byte order mark; it is not white space, so it does not belong here.
  if (body.starts_with("\xEF\xBB\xBF")) return "malformed JSON at byte 0: a byte order mark before the value";
  try {
    Prepared prepared(body);
    if (auto nul = prepared.strayNul())
      return "malformed JSON at byte " + std::to_string(*nul) + ": a NUL byte outside a string";
    Decoder decoder(target, prepared, version, list);
    const std::string_view text = prepared.text();
    if (Json::sax_parse(text.data(), text.data() + text.size(), &decoder, Json::input_format_t::json, true, false))
      return std::nullopt;
    if (!decoder.failure) return "malformed JSON";
    return std::move(decoder.failure);
  } catch (const std::exception& e) {
    return std::string("decoding JSON failed: ") + e.what();
  }
}

}  // namespace

std::optional<std::string> decodeVersionInto(std::string_view body, Version& out) {
  out = Version{};
  return decode(Target::version, body, &out, nullptr);
}

std::optional<std::string> decodeStringListInto(std::string_view body, std::optional<std::vector<std::string>>& out) {
  out.reset();
  return decode(Target::stringList, body, nullptr, &out);
}

}  // namespace shared::detail
