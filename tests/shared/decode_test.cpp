/*
 * Tests decodeVersion, which turns a JSON manifest body into a Version with its list of
 * FileDetails, and decodeStringList, which turns a JSON array of strings into a vector. Both
 * return a result that either holds the value or an error whose text() explains the failure. The
 * cases set out the rules. Member names match case-insensitively after escapes are resolved and
 * Unicode case folding is applied, and the last occurrence of a member wins. Unknown members of
 * any shape are skipped, and bad UTF-8 inside strings becomes U+FFFD. Wrong types, malformed JSON,
 * excess depth and too many file records fail, with limits taken from the detail constants in
 * decode_core.hpp.
 */
#include "shared/decode.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "shared/decode_core.hpp"

namespace shared {
namespace {

using ::testing::HasSubstr;

// U+FFFD encoded as UTF-8. This is the text that each ill-formed subpart or lone surrogate escape
// is expected to become.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// depth opening brackets followed by as many closing ones, so depth levels of nested empty arrays.
// For example, nested(2) is "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A manifest whose only file carries `member` (a JSON "key": value text).
std::string withFileMember(std::string_view member) {
  // The member is spliced in after "id":"a", so it must be one or more complete members with no
  // trailing comma. The expected file is then fileA() unless the member sets more fields.
  return R"({"patchVersion":"1.0.0","fileDetails":[{"id":"a",)" + std::string(member) + "}]}";
}

// name is also the gtest case name through the lambda given to each instantiation, so it may hold
// only letters, digits and underscores.
struct VersionCase {
  std::string name;
  std::string body;
  Version want;
};

// Prints only the name, keeping long bodies out of failure output.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

// Expected record for withFileMember bodies: id "a" and the given size, with every other field at
// its default.
FileDetails fileA(std::int64_t size = 0) { return FileDetails{.Id = "a", .FileSize = size}; }
// Pairs the files with the "1.0.0" patchVersion that withFileMember writes.
Version versionWith(std::vector<FileDetails> files) {
  return Version{.PatchVersion = "1.0.0", .FileDetails = std::move(files)};
}

class DecodeVersionOk : public ::testing::TestWithParam<VersionCase> {};

// Compares whole Versions, so a field that is filled when it should have been skipped also fails.
TEST_P(DecodeVersionOk, Decodes) {
  const VersionCase& c = GetParam();
  auto got = decodeVersion(c.body);
  // The error text becomes the failure message, so a wrong rejection shows why.
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, c.want);
}

// Every field is set, so the Keys cases prove that each key reaches its field under every
// spelling.
const FileDetails kFullFile{.Id = "bin-1",
                            .FileName = "VORLITH.exe",
                            .Path = "bin/x64",
                            .CheckSum = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
                            .FileSize = 1024,
                            .LastUpdateDate = "2024-05-01T12:00:00Z"};
// The second file has only an id, which each Keys case spells differently: id, ID, iD and Id.
const Version kFullVersion{.PatchVersion = "1.2.3", .FileDetails = {kFullFile, FileDetails{.Id = "2"}}};

// The same document is spelled with the documented keys, in field-name capitals, in all capitals,
// and in all small letters padded with JSON whitespace. Each spelling must decode to kFullVersion.
// NameThatOnlyLooksAlike shows that names differing by an accent, an underscore or a trailing
// space do not match, so matching is loose only in case. An empty name is just an unknown member.
INSTANTIATE_TEST_SUITE_P(
    Keys, DecodeVersionOk,
    ::testing::Values(
        VersionCase{"DocumentedKeys",
                    R"({"patchVersion":"1.2.3","fileDetails":[{"id":"bin-1","fileName":"VORLITH.exe","path":"bin/x64",
                        "checkSum":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","fileSize":1024,
                        "lastUpdateDate":"2024-05-01T12:00:00Z"},{"id":"2"}]})",
                    kFullVersion},
        VersionCase{"FieldNames",
                    R"({"PatchVersion":"1.2.3","FileDetails":[{"Id":"bin-1","FileName":"VORLITH.exe","Path":"bin/x64",
                        "CheckSum":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","FileSize":1024,
                        "LastUpdateDate":"2024-05-01T12:00:00Z"},{"ID":"2"}]})",
                    kFullVersion},
        VersionCase{"AllCapitals",
                    R"({"PATCHVERSION":"1.2.3","FILEDETAILS":[{"ID":"bin-1","FILENAME":"VORLITH.exe","PATH":"bin/x64",
                        "CHECKSUM":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","FILESIZE":1024,
                        "LASTUPDATEDATE":"2024-05-01T12:00:00Z"},{"iD":"2"}]})",
                    kFullVersion},
        VersionCase{"AllSmallAndWhiteSpace",
                    " \t\r\n"
                    R"({ "patchversion" : "1.2.3" , "filedetails" : [ { "id" : "bin-1" , "filename" : "VORLITH.exe",
                        "path":"bin/x64","checksum":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
                        "filesize":1024,"lastupdatedate":"2024-05-01T12:00:00Z"},{"Id":"2"}]})"
                    "\n\t \r",
                    kFullVersion},
        // Escapes are resolved before names are matched.
        VersionCase{"EscapedName", R"({"patch\u0056ersion":"1.0.0"})", Version{.PatchVersion = "1.0.0"}},
        // Kelvin sign and long s fold onto k and s.
        VersionCase{"UnicodeCaseFolding", withFileMember("\"chec\\u212Asum\":\"x\",\"file\\u017Fize\":3"),
                    versionWith({FileDetails{.Id = "a", .CheckSum = "x", .FileSize = 3}})},
        VersionCase{"NameThatOnlyLooksAlike", R"({"patchVersíon":"x","patch_version":"y","patchVersion ":"z"})",
                    Version{}},
        VersionCase{"EmptyName", R"({"":"x","patchVersion":"1.0.0"})", Version{.PatchVersion = "1.0.0"}}),
    [](const auto& info) { return info.param.name; });

// Each later occurrence overwrites the earlier one, whatever its spelling. A repeated fileDetails
// replaces the list rather than appending to it. Within a file record the same holds for fileSize
// and id. A fileDetails of null after a list is expected to leave the list empty.
INSTANTIATE_TEST_SUITE_P(
    Repeats, DecodeVersionOk,
    ::testing::Values(
        VersionCase{"LastWins", R"({"patchVersion":"a","patchVersion":"b"})", Version{.PatchVersion = "b"}},
        // Document order decides, not how exactly the name matches.
        VersionCase{"CaseVariantLastWins", R"({"patchVersion":"exact","PATCHVERSION":"folded"})",
                    Version{.PatchVersion = "folded"}},
        VersionCase{"ExactEarlierLoses", R"({"PATCHVERSION":"folded","patchVersion":"exact"})",
                    Version{.PatchVersion = "exact"}},
        VersionCase{"FileListReplacedNotAppended",
                    R"({"patchVersion":"1.0.0","fileDetails":[{"id":"x"},{"id":"y"}],"FileDetails":[{"id":"a"}]})",
                    versionWith({fileA()})},
        VersionCase{"FileListThenNull", R"({"patchVersion":"1.0.0","fileDetails":[{"id":"x"}],"fileDetails":null})",
                    versionWith({})},
        VersionCase{"FileSizeLastWins", withFileMember(R"("fileSize":5,"FileSize":7)"), versionWith({fileA(7)})},
        VersionCase{"FileMemberTwice", withFileMember(R"("id":"b","Id":"a")"), versionWith({fileA()})}),
    [](const auto& info) { return info.param.name; });

// A null body, an empty object or a null member is not an error. The result is an empty Version,
// or the earlier value stays in place: FileFieldsNull keeps size 9 from the first fileSize, and a
// null element of fileDetails still adds an empty record.
INSTANTIATE_TEST_SUITE_P(
    Nulls, DecodeVersionOk,
    ::testing::Values(VersionCase{"Body", "null", Version{}},
                      VersionCase{"BodyInWhiteSpace", " \n null \r\n", Version{}},
                      VersionCase{"EmptyObject", "{}", Version{}},
                      VersionCase{"OnlyMemberNull", R"({"patchVersion":null})", Version{}},
                      VersionCase{"NullKeepsEarlierValue", R"({"patchVersion":"a","patchVersion":null})",
                                  Version{.PatchVersion = "a"}},
                      VersionCase{"NoFileDetails", R"({"patchVersion":"1.0.0"})", versionWith({})},
                      VersionCase{"FileDetailsNull", R"({"patchVersion":"1.0.0","fileDetails":null})", versionWith({})},
                      VersionCase{"FileDetailsEmpty", R"({"patchVersion":"1.0.0","fileDetails":[]})", versionWith({})},
                      VersionCase{"FileFieldsNull",
                                  withFileMember(R"("fileSize":9,"fileSize":null,"fileName":null,"path":null)"),
                                  versionWith({fileA(9)})},
                      // Null leaves every field of the element empty, as it leaves any field as it is.
                      VersionCase{"NullFileElement", R"({"patchVersion":"1.0.0","fileDetails":[null,{"id":"a"}]})",
                                  versionWith({FileDetails{}, fileA()})}),
    [](const auto& info) { return info.param.name; });

// Unknown members are skipped whatever their type or depth. This includes objects holding known
// names such as patchVersion, fileDetails, id or fileSize, which count only at the top level or
// directly in a file record. Skipped values must still be valid JSON. Numbers past double range
// and bad UTF-8 in a skipped name or string are accepted. DeepUpToTheLimit reaches exactly
// kMaxJsonDepth levels: the manifest object plus kMaxJsonDepth - 1 arrays.
INSTANTIATE_TEST_SUITE_P(
    Unknown, DecodeVersionOk,
    ::testing::Values(
        VersionCase{"EveryKindInVersion",
                    R"({"a":1,"b":-2.5e10,"c":true,"d":null,"e":"s","f":{"patchVersion":"inner","x":[1,{"y":[]}]},
                        "g":[{"fileDetails":5},"]}"],"patchVersion":"1.0.0","fileDetails":[],"h":{}})",
                    versionWith({})},
        VersionCase{"EveryKindInFile",
                    withFileMember(R"("size":"12","fileSizeX":1.5,"extra":{"id":"b","fileSize":"z"},"more":[[],[null]])"),
                    versionWith({fileA()})},
        // Valid JSON that would overflow a double: skipped like any other value.
        VersionCase{"HugeNumbers",
                    R"({"a":1e400,"b":-1e-400,"c":)" + std::string(400, '9') + R"(,"d":[)" + std::string(30, '1') +
                        R"(.5E+99999],"patchVersion":"1.0.0"})",
                    Version{.PatchVersion = "1.0.0"}},
        // Each rewritten number still ends where the original did.
        VersionCase{"NumbersBesidePunctuation",
                    R"({"a":[1.5,-2e3,0e0,1E2],"b":-0.0,"c":123456789012345678901,"d":{"e":1e-5},"patchVersion":"1.0.0"})",
                    Version{.PatchVersion = "1.0.0"}},
        VersionCase{"InvalidUtf8InSkippedMember", "{\"\xff\":\"\xc3\",\"patchVersion\":\"1.0.0\"}",
                    Version{.PatchVersion = "1.0.0"}},
        // Nesting up to the limit is fine (the manifest object is one level).
        VersionCase{"DeepUpToTheLimit",
                    R"({"patchVersion":"1.0.0","deep":)" + nested(detail::kMaxJsonDepth - 1) + "}",
                    Version{.PatchVersion = "1.0.0"}}),
    [](const auto& info) { return info.param.name; });

// fileSize must be an integer literal that fits int64_t. Both ends of the range decode, and -0
// decodes as 0.
INSTANTIATE_TEST_SUITE_P(
    FileSize, DecodeVersionOk,
    ::testing::Values(VersionCase{"Plain", withFileMember(R"("fileSize":1024)"), versionWith({fileA(1024)})},
                      VersionCase{"Negative", withFileMember(R"("fileSize":-1)"), versionWith({fileA(-1)})},
                      VersionCase{"Zero", withFileMember(R"("fileSize":0)"), versionWith({fileA(0)})},
                      VersionCase{"NegativeZero", withFileMember(R"("fileSize":-0)"), versionWith({fileA(0)})},
                      VersionCase{"Max", withFileMember(R"("fileSize":9223372036854775807)"),
                                  versionWith({fileA(std::numeric_limits<std::int64_t>::max())})},
                      VersionCase{"Min", withFileMember(R"("fileSize":-9223372036854775808)"),
                                  versionWith({fileA(std::numeric_limits<std::int64_t>::min())})}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Strings, DecodeVersionOk,
    ::testing::Values(
        VersionCase{"Escapes", R"({"patchVersion":"\"\\\/\b\f\n\r\t\u00e9\u20AC"})",
                    Version{.PatchVersion = "\"\\/\b\f\n\r\t\xC3\xA9\xE2\x82\xAC"}},
        VersionCase{"SurrogatePair", R"({"patchVersion":"\ud83d\ude00"})", Version{.PatchVersion = "\xF0\x9F\x98\x80"}},
        VersionCase{"EscapedNul", R"({"patchVersion":"a\u0000b"})", Version{.PatchVersion = std::string("a\0b", 3)}},
        VersionCase{"RawUtf8", "{\"patchVersion\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}",
                    Version{.PatchVersion = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}},
        VersionCase{"Empty", R"({"patchVersion":""})", Version{}}),
    [](const auto& info) { return info.param.name; });

// Invalid text inside strings is not an error: each maximal ill-formed subpart, and each lone
// surrogate escape, becomes one U+FFFD.
struct TextCase {
  // Also the gtest case name.
  std::string name;
  std::string inside;  // between the quotes, as sent
  // The decoded text, expected both as patchVersion and as each element of the list.
  std::string want;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class InvalidText : public ::testing::TestWithParam<TextCase> {};

// n copies of kReplacement joined together, so fffd(2) is six bytes.
std::string fffd(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kReplacement;
  return s;
}

// The same inside text goes through both decoders, and twice in the list. This checks that both
// apply the same replacement and that a bad end to the first element does not disturb the second.
TEST_P(InvalidText, BecomesReplacementCharacter) {
  const TextCase& c = GetParam();
  auto version = decodeVersion("{\"patchVersion\":\"" + c.inside + "\"}");
  ASSERT_TRUE(version.has_value()) << version.error().text();
  EXPECT_EQ(version->PatchVersion, c.want);

  auto list = decodeStringList("[\"" + c.inside + "\",\"" + c.inside + "\"]");
  ASSERT_TRUE(list.has_value()) << list.error().text();
  EXPECT_EQ(*list, (std::vector<std::string>{c.want, c.want}));
}

// These follow the maximal-subpart rule. A prefix that is valid so far and then cut short gives
// one U+FFFD, including when it is cut short just before the closing quote. Overlong, surrogate
// and above-range encodings give one U+FFFD per byte, because their second byte already breaks the
// prefix.
INSTANTIATE_TEST_SUITE_P(
    Utf8, InvalidText,
    ::testing::Values(TextCase{"LoneFF", "\xff", fffd(1)},
                      TextCase{"BetweenLetters", "a\xff\xfe" "b", "a" + fffd(2) + "b"},
                      TextCase{"StrayContinuation", "\x80", fffd(1)},
                      TextCase{"TruncatedTwoByte", "\xc3", fffd(1)},
                      TextCase{"TruncatedThreeByte", "\xe2\x82", fffd(1)},
                      TextCase{"TruncatedFourByte", "\xf0\x9f\x98", fffd(1)},
                      TextCase{"BadContinuation", "\xe2\x82(", fffd(1) + "("},
                      TextCase{"Overlong", "\xc0\xaf", fffd(2)},
                      TextCase{"OverlongThreeByte", "\xe0\x80\xaf", fffd(3)},
                      TextCase{"EncodedSurrogate", "\xed\xa0\x80", fffd(3)},
                      TextCase{"AboveUnicode", "\xf4\x90\x80\x80", fffd(4)},
                      TextCase{"BeforeQuoteAtEnd", "ok\xe2", "ok" + fffd(1)},
                      TextCase{"ValidKept", "\xC3\xA9\xF4\x8F\xBF\xBF", "\xC3\xA9\xF4\x8F\xBF\xBF"}),
    [](const auto& info) { return info.param.name; });

// A high surrogate escape that is not followed by a low surrogate escape becomes one U+FFFD, and
// the text after it decodes normally. So in HighThenPair the second high escape still pairs with
// the low one. An escaped backslash turns the following u into plain text.
INSTANTIATE_TEST_SUITE_P(
    Surrogates, InvalidText,
    ::testing::Values(TextCase{"LoneHigh", "\\ud800", fffd(1)},
                      TextCase{"LoneLow", "\\uDC00", fffd(1)},
                      TextCase{"HighThenLetter", "\\ud800x", fffd(1) + "x"},
                      TextCase{"HighThenNonSurrogate", "\\ud800\\u0041", fffd(1) + "A"},
                      TextCase{"HighThenPair", "\\ud800\\ud800\\udc00", fffd(1) + "\xF0\x90\x80\x80"},
                      TextCase{"LowThenHigh", "\\udc00\\ud800", fffd(2)},
                      TextCase{"EscapedBackslashBeforeU", "\\\\ud800", "\\ud800"}),
    [](const auto& info) { return info.param.name; });

// A body expected to fail. name serves as in the other cases.
struct BadCase {
  std::string name;
  std::string body;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class DecodeVersionFails : public ::testing::TestWithParam<BadCase> {};

// Only checks that decoding fails with a non-empty text. The guard keeps error() from being called
// on a success value when the first expectation has already failed.
TEST_P(DecodeVersionFails, IsAFailureValue) {
  auto got = decodeVersion(GetParam().body);
  EXPECT_FALSE(got.has_value());
  if (!got) {
    EXPECT_FALSE(got.error().text().empty());
  }
}

// A known member with the wrong JSON type fails instead of being skipped, even under a
// case-variant name. fileSize must be an integer literal, so quoted, fractional (even 1024.0),
// exponent, out-of-int64 and 40-digit values all fail. A top-level value that is neither an object
// nor null also fails, including the array of strings that decodeStringList accepts.
INSTANTIATE_TEST_SUITE_P(
    Types, DecodeVersionFails,
    ::testing::Values(BadCase{"FileSizeQuoted", withFileMember(R"("fileSize":"1024")")},
                      BadCase{"FileSizeFraction", withFileMember(R"("fileSize":1024.0)")},
                      BadCase{"FileSizeExponent", withFileMember(R"("fileSize":1e3)")},
                      BadCase{"FileSizeCapitalExponent", withFileMember(R"("fileSize":1E3)")},
                      BadCase{"FileSizeBool", withFileMember(R"("fileSize":true)")},
                      BadCase{"FileSizeArray", withFileMember(R"("fileSize":[1])")},
                      BadCase{"FileSizeAboveMax", withFileMember(R"("fileSize":9223372036854775808)")},
                      BadCase{"FileSizeBelowMin", withFileMember(R"("fileSize":-9223372036854775809)")},
                      BadCase{"FileSizeAboveUnsigned", withFileMember(R"("fileSize":18446744073709551616)")},
                      BadCase{"FileSizeHuge", withFileMember(R"("fileSize":1e400)")},
                      BadCase{"FileSizeManyDigits", withFileMember("\"fileSize\":" + std::string(40, '1'))},
                      BadCase{"IdNumber", R"({"fileDetails":[{"id":5}]})"},
                      BadCase{"IdBool", R"({"fileDetails":[{"id":false}]})"},
                      BadCase{"IdObject", R"({"fileDetails":[{"id":{}}]})"},
                      BadCase{"CheckSumArray", withFileMember(R"("checkSum":["ab"])")},
                      BadCase{"CaseVariantWrongType", withFileMember(R"("LASTUPDATEDATE":0)")},
                      BadCase{"PatchVersionNumber", R"({"patchVersion":1.0})"},
                      BadCase{"PatchVersionTrue", R"({"patchVersion":true})"},
                      BadCase{"FileDetailsObject", R"({"fileDetails":{"id":"a"}})"},
                      BadCase{"FileDetailsString", R"({"fileDetails":"a"})"},
                      BadCase{"FileDetailsOfNumbers", R"({"fileDetails":[1]})"},
                      BadCase{"FileDetailsOfStrings", R"({"fileDetails":["a"]})"},
                      BadCase{"FileDetailsOfArrays", R"({"fileDetails":[[]]})"},
                      // Every occurrence is decoded, so a later good one does not rescue it.
                      BadCase{"BadThenGood", withFileMember(R"("fileSize":"1","fileSize":1)")},
                      BadCase{"CatalogueArray", R"(["1.0.0","1.1.0"])"},
                      BadCase{"EmptyArray", "[]"},
                      BadCase{"String", R"("1.0.0")"},
                      BadCase{"Number", "1"},
                      BadCase{"True", "true"}),
    [](const auto& info) { return info.param.name; });

// The families of malformed JSON, each as a small case.
INSTANTIATE_TEST_SUITE_P(
    Malformed, DecodeVersionFails,
    ::testing::Values(
        BadCase{"Empty", ""}, BadCase{"WhiteSpaceOnly", " \n\t"},
        BadCase{"FormFeedIsNotWhiteSpace", "\f{}"}, BadCase{"NoBreakSpaceIsNotWhiteSpace", "{}\xC2\xA0"},
        BadCase{"VerticalTab", "{}\v"}, BadCase{"Bom", "\xEF\xBB\xBF{}"},
        BadCase{"BomBeforeNull", "\xEF\xBB\xBFnull"}, BadCase{"HalfBom", "\xEF\xBB{}"},
        BadCase{"TrailingValue", "{} {}"}, BadCase{"TrailingNull", "null null"}, BadCase{"TrailingText", "{}x"},
        BadCase{"TrailingBracket", "{}]"}, BadCase{"TrailingNul", std::string("{}\0", 3)},
        BadCase{"NulThenValue", std::string("{}\0{}", 5)}, BadCase{"NulInString", std::string("{\"a\":\"\0\"}", 9)},
        BadCase{"TrailingComma", R"({"patchVersion":"1",})"}, BadCase{"TrailingCommaInArray", R"({"fileDetails":[{},]})"},
        BadCase{"TruncatedObject", "{"}, BadCase{"TruncatedAfterName", R"({"patchVersion")"},
        BadCase{"TruncatedAfterColon", R"({"patchVersion":)"}, BadCase{"TruncatedAfterValue", R"({"patchVersion":"1")"},
        BadCase{"TruncatedInFiles", R"({"fileDetails":[{"id":"a"})"}, BadCase{"TruncatedLiteral", "nul"},
        BadCase{"UnclosedString", R"({"patchVersion":"abc})"}, BadCase{"UnclosedName", R"({"patchVersion)"},
        BadCase{"UnclosedAtEnd", "{\"a\":\"\\"}, BadCase{"BadEscape", R"({"patchVersion":"\x41"})"},
        BadCase{"SingleQuoteEscape", R"({"patchVersion":"\'"})"}, BadCase{"ShortUnicodeEscape", R"({"patchVersion":"\u12"})"},
        BadCase{"NonHexUnicodeEscape", R"({"patchVersion":"\u12G4"})"},
        BadCase{"RawControlCharacter", "{\"patchVersion\":\"a\tb\"}"},
        BadCase{"RawNewline", "{\"patchVersion\":\"a\nb\"}"},
        BadCase{"LeadingZero", withFileMember(R"("fileSize":01)")},
        BadCase{"LeadingZeroInSkipped", R"({"x":007})"}, BadCase{"NegativeLeadingZero", R"({"x":-01})"},
        BadCase{"LeadingZeroExponent", R"({"x":01e400})"}, BadCase{"PlusSign", R"({"x":+1})"},
        BadCase{"BareFraction", R"({"x":.5})"}, BadCase{"DotWithoutDigits", R"({"x":1.})"},
        BadCase{"ExponentWithoutDigits", R"({"x":1e})"}, BadCase{"FractionThenBadExponent", R"({"x":1.5e})"},
        BadCase{"Hex", R"({"x":0x10})"}, BadCase{"MinusAlone", R"({"x":-})"}, BadCase{"NaN", R"({"x":NaN})"},
        // A rewritten fraction or exponent keeps its sign, so a second minus stays an error.
        BadCase{"DoubleMinusFraction", R"({"x":--1.5})"}, BadCase{"DoubleMinusExponent", R"({"x":--1e400})"},
        BadCase{"DoubleMinusLongInteger", R"({"x":--123456789012345678901})"},
        // A number that the rewrite stands in for must not join what follows it into a valid one.
        BadCase{"SecondExponent", R"({"x":5e5e10})"}, BadCase{"SecondExponentNegative", R"({"x":-5e5e10})"},
        BadCase{"SecondExponentSigned", R"({"x":1E2e+3})"}, BadCase{"SecondExponentInArray", R"({"x":[1.5e5E5]})"},
        BadCase{"ExponentAfterFraction", R"({"x":1.5.5e1})"}, BadCase{"FractionAfterExponent", R"({"x":1e5.5})"},
        BadCase{"ExponentAfterLongInteger", R"({"x":123456789012345678901.e5})"},
        BadCase{"DanglingSecondExponent", R"({"x":1e5e})"}, BadCase{"MinusAfterExponent", R"({"x":1e5-1})"},
        BadCase{"PlusAfterFraction", R"({"x":1.5+2})"}, BadCase{"SecondExponentAtTheEnd", "1.5e5e5"},
        BadCase{"Infinity", R"({"x":Infinity})"}, BadCase{"NegativeInfinity", R"({"x":-Infinity})"},
        BadCase{"LineComment", "{\"patchVersion\":\"1\" // note\n}"}, BadCase{"BlockComment", "/* c */ {}"},
        BadCase{"SingleQuotes", R"({'patchVersion':'1'})"}, BadCase{"UnquotedName", R"({patchVersion:"1"})"},
        BadCase{"MissingColon", R"({"patchVersion" "1"})"}, BadCase{"MissingComma", R"({"a":1 "b":2})"},
        BadCase{"CapitalLiteral", R"({"x":True})"}, BadCase{"ByteFFOutsideString", "{\"x\":1}\xff"},
        BadCase{"ByteFFAsValue", "{\"x\":\xff}"}, BadCase{"NulInsideValue", std::string("{\"x\":\0}", 7)},
        BadCase{"DeeperThanTheLimit", R"({"deep":)" + nested(detail::kMaxJsonDepth) + "}"},
        BadCase{"VeryDeepUnclosed", std::string(200000, '[')},
        BadCase{"VeryDeepObjects", std::string(100000, '{').insert(1, "\"a\":")}),
    [](const auto& info) { return info.param.name; });

// Failure texts name the field by its documented spelling with the array index, even though the
// body wrote FileSize. They also say when nesting is too deep and name a byte order mark.
TEST(DecodeVersion, FailureTextNamesTheFieldAndThePlace) {
  // The first record is empty so that the bad one sits at index 1.
  auto badSize = decodeVersion(R"({"fileDetails":[{},{"FileSize":"1"}]})");
  ASSERT_FALSE(badSize);
  EXPECT_THAT(badSize.error().text(), HasSubstr("fileDetails[1].fileSize"));

  // One level over the limit once the outer object is counted, since nested(kMaxJsonDepth - 1)
  // inside it still decodes.
  auto deep = decodeVersion(R"({"deep":)" + nested(detail::kMaxJsonDepth) + "}");
  ASSERT_FALSE(deep);
  EXPECT_THAT(deep.error().text(), HasSubstr("deeper than"));

  auto bom = decodeVersion("\xEF\xBB\xBF{}");
  ASSERT_FALSE(bom);
  EXPECT_THAT(bom.error().text(), HasSubstr("byte order mark"));
}

// "{}," is a whole record: without a bound, 64 MiB of them once cost gigabytes.
TEST(DecodeVersion, AFileListOfMoreRecordsThanTheLimitFails) {
  // Builds a JSON array of count copies of element separated by commas. For example, list(2, "{}")
  // is "[{},{}]" and list(0, "{}") is "[]".
  const auto list = [](std::size_t count, std::string_view element) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) out.append(i == 0 ? "" : ",").append(element);
    return out + "]";
  };
  // Exactly kMaxFileRecords records must decode, and one more must fail. The expected substring
  // spells out 100000, so it has to change along with the constant.
  const std::size_t limit = detail::kMaxFileRecords;
  auto atTheLimit = decodeVersion(R"({"fileDetails":)" + list(limit, "{}") + "}");
  ASSERT_TRUE(atTheLimit) << atTheLimit.error().text();
  EXPECT_EQ(atTheLimit->FileDetails.size(), limit);

  // null and a filled record count just like an empty one, so the bound applies to elements,
  // whatever they contain.
  for (std::string_view element : {"{}", "null", R"({"id":"a"})"}) {
    SCOPED_TRACE(element);
    auto over = decodeVersion(R"({"fileDetails":)" + list(limit + 1, element) + "}");
    ASSERT_FALSE(over);
    EXPECT_THAT(over.error().text(), HasSubstr("more than 100000 files"));
  }

  // A repeated member replaces the list, so only the last one counts; a skipped one counts nothing.
  auto replaced = decodeVersion(R"({"skipped":{"fileDetails":)" + list(limit + 1, "{}") + R"(},"fileDetails":)" +
                                list(10, "{}") + R"(,"FileDetails":)" + list(limit, "{}") + "}");
  // Together these lists hold far more than the limit, but the skipped nested list and the
  // replaced list of 10 add nothing. The last list, at exactly the limit, still decodes.
  ASSERT_TRUE(replaced) << replaced.error().text();
  EXPECT_EQ(replaced->FileDetails.size(), limit);
}

// Replacing invalid bytes lengthens the text the parser sees; offsets in failure texts still
// count the body as it came.
TEST(DecodeVersion, MalformedOffsetsCountTheBodyAsSent) {
  // Both bodies fail at the same stray x. In the dirty one each of the three bad bytes becomes a
  // three-byte U+FFFD, making the parsed text six bytes longer, yet both must report byte 25. An
  // overflowing number also sits before the error in both.
  auto clean = decodeVersion("{\"a\":\"zzz\",\"b\":1.5e400, x}");
  auto dirty = decodeVersion("{\"a\":\"\xff\xff\xff\",\"b\":1.5e400, x}");
  ASSERT_FALSE(clean);
  ASSERT_FALSE(dirty);
  EXPECT_THAT(clean.error().text(), HasSubstr("at byte 25"));
  EXPECT_THAT(dirty.error().text(), HasSubstr("at byte 25"));
}

// want is the list that decodeStringList should return, in order.
struct ListCase {
  std::string name;
  std::string body;
  std::vector<std::string> want;
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class DecodeStringListOk : public ::testing::TestWithParam<ListCase> {};

// Failures print the error text, as in DecodeVersionOk.
TEST_P(DecodeStringListOk, Decodes) {
  const ListCase& c = GetParam();
  auto got = decodeStringList(c.body);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, c.want);
}

using Texts = std::vector<std::string>;

// Order and duplicates are kept, a null element becomes an empty string, and escapes decode as in
// manifests. Whitespace around an empty array is allowed.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, DecodeStringListOk,
    ::testing::Values(ListCase{"InOrder", R"(["1.0.0","0.9.1b","VQR"])", Texts{"1.0.0", "0.9.1b", "VQR"}},
                      ListCase{"DuplicatesKept", R"(["1.0.0","1.0.0"])", Texts{"1.0.0", "1.0.0"}},
                      ListCase{"Empty", "[]", Texts{}},
                      ListCase{"EmptyInWhiteSpace", " [ ] \n", Texts{}},
                      ListCase{"NullElement", R"([null,"a",""])", Texts{"", "a", ""}},
                      ListCase{"Escapes", R"(["a\/b","\u00e9"])", Texts{"a/b", "\xC3\xA9"}}),
    [](const auto& info) { return info.param.name; });

// Reuses BadCase and checks only that decoding fails.
class DecodeStringListFails : public ::testing::TestWithParam<BadCase> {};

TEST_P(DecodeStringListFails, IsAFailureValue) { EXPECT_FALSE(decodeStringList(GetParam().body).has_value()); }

// Anything but an array of strings or nulls fails, and the shared JSON rules apply: no byte order
// mark, no trailing data, and the same depth limit, where kMaxJsonDepth + 1 bare arrays is one
// level over. A number past double range fails even though a number element would fail anyway. A
// bare null fails here, although decodeVersion accepts it.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, DecodeStringListFails,
    ::testing::Values(BadCase{"Number", R"(["1.0.0",1])"}, BadCase{"Bool", R"([true])"},
                      BadCase{"NestedArray", R"([["1.0.0"]])"}, BadCase{"Object", R"([{}])"},
                      BadCase{"ManifestObject", R"({"patchVersion":"1.0.0"})"}, BadCase{"String", R"("1.0.0")"},
                      BadCase{"Empty", ""}, BadCase{"Truncated", R"(["1.0.0")"}, BadCase{"TrailingComma", R"(["a",])"},
                      BadCase{"Trailing", R"(["a"]])"}, BadCase{"TwoValues", "[] []"}, BadCase{"Bom", "\xEF\xBB\xBF[]"},
                      BadCase{"Deep", nested(detail::kMaxJsonDepth + 1)}, BadCase{"HugeNumber", "[1e400]"},
                      // No list at all, which the catalogue cannot use.
                      BadCase{"Null", "null"}, BadCase{"NullInWhiteSpace", "\r\nnull\t"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace shared
