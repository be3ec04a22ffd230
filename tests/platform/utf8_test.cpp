/*
 * Tests the UTF-8 decoder. decodeFirst reads the first sequence of a byte string, and
 * forEachSequence walks a whole string, reporting each sequence together with its byte offset.
 * Both take an Invalid policy that sizes ill-formed input either one byte at a time or as the
 * maximal subpart, which is the longest prefix that could still begin a well-formed sequence. A
 * Sequence holds a code point, a length and a validity flag, and ill-formed ones carry
 * kReplacement.
 */
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::utf8::decodeFirst;
using platform::utf8::forEachSequence;
using platform::utf8::Invalid;
using platform::utf8::kReplacement;
using platform::utf8::Sequence;

// Build expected Sequences in field order: code point, length, validity. invalid() always puts
// kReplacement in, so each comparison also checks the replacement value.
constexpr Sequence valid(char32_t codePoint, std::size_t length) { return {codePoint, length, true}; }
constexpr Sequence invalid(std::size_t length) { return {kReplacement, length, false}; }

// The first sequence of `bytes` under each policy: one byte for anything ill-formed, or the
// maximal subpart.
TEST(Utf8, DecodesWellFormedSequencesAndSizesIllFormedOnesByPolicy) {
  // One row: the bytes and the expected result under each policy. name is streamed into failure
  // messages to identify the row.
  struct Case {
    const char* name;
    std::string bytes;
    Sequence eachByte;
    Sequence maximalSubpart;
  };
  // Valid rows sit on both sides of each length boundary and of the surrogate gap, so an
  // off-by-one in any range check fails a row. The policies differ only for a prefix that was
  // valid so far but is cut short, by the end of the text or by an unexpected byte. There
  // maximalSubpart spans the prefix (2 or 3 bytes), while a lead byte that cannot start a
  // sequence, or a second byte that is already out of range, gives 1 under both policies.
  const Case cases[] = {
      {"ascii", "A", valid('A', 1), valid('A', 1)},
      {"nul", std::string(1, '\0'), valid(0, 1), valid(0, 1)},
      {"two bytes", "\xC3\xA9", valid(0xE9, 2), valid(0xE9, 2)},
      {"first of two bytes", "\xC2\x80", valid(0x80, 2), valid(0x80, 2)},
      {"last of two bytes", "\xDF\xBF", valid(0x7FF, 2), valid(0x7FF, 2)},
      {"first of three bytes", "\xE0\xA0\x80", valid(0x800, 3), valid(0x800, 3)},
      {"before the surrogates", "\xED\x9F\xBF", valid(0xD7FF, 3), valid(0xD7FF, 3)},
      {"after the surrogates", "\xEE\x80\x80", valid(0xE000, 3), valid(0xE000, 3)},
      {"last of three bytes", "\xEF\xBF\xBF", valid(0xFFFF, 3), valid(0xFFFF, 3)},
      {"first of four bytes", "\xF0\x90\x80\x80", valid(0x10000, 4), valid(0x10000, 4)},
      {"last code point", "\xF4\x8F\xBF\xBF", valid(0x10FFFF, 4), valid(0x10FFFF, 4)},
      {"only the first sequence", "\xC3\xA9z", valid(0xE9, 2), valid(0xE9, 2)},
      {"lone continuation", "\x80\x80", invalid(1), invalid(1)},
      {"overlong two bytes", "\xC0\xAF", invalid(1), invalid(1)},
      {"overlong two bytes, C1", "\xC1\xBF", invalid(1), invalid(1)},
      {"overlong three bytes", "\xE0\x9F\xBF", invalid(1), invalid(1)},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", invalid(1), invalid(1)},
      {"high surrogate", "\xED\xA0\x80", invalid(1), invalid(1)},
      {"low surrogate", "\xED\xBF\xBF", invalid(1), invalid(1)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", invalid(1), invalid(1)},
      {"lead F5", "\xF5\x80\x80\x80", invalid(1), invalid(1)},
      {"lead FF", "\xFF", invalid(1), invalid(1)},
      {"two of three bytes, then the end", "\xE2\x82", invalid(1), invalid(2)},
      {"two of three bytes, then ASCII", "\xE2\x82" "A", invalid(1), invalid(2)},
      {"three of four bytes, then the end", "\xF0\x9F\x98", invalid(1), invalid(3)},
      {"one of four bytes, then a new lead", "\xF0\xC3\xA9", invalid(1), invalid(1)},
      {"two of four bytes, then a bad third", "\xF4\x8F\xC0\x80", invalid(1), invalid(2)},
  };
  // Both policies run on the same bytes. Because the loop is a single test, the row name is what
  // identifies the failing case.
  for (const Case& c : cases) {
    EXPECT_EQ(decodeFirst(c.bytes, Invalid::eachByte), c.eachByte) << c.name;
    EXPECT_EQ(decodeFirst(c.bytes, Invalid::maximalSubpart), c.maximalSubpart) << c.name;
  }
}

// The text mixes one-, two- and four-byte sequences with a cut-short three-byte prefix and a lone
// bad byte at the end. Under eachByte the cut-short prefix gives two 1-byte steps at offsets 3 and
// 4. Under maximalSubpart it gives one 2-byte step at offset 3. The later offsets 5, 6 and 10 are
// the same under both, showing that the walk advances by each sequence's length.
TEST(Utf8, WalksTheWholeTextWithOffsets) {
  const std::string text = "a\xC3\xA9\xE2\x82" "b\xF0\x9F\x98\x80\xFF";
  struct Step {
    std::size_t offset;
    Sequence sequence;
    // The defaulted == lets EXPECT_EQ compare whole vectors of steps, which also requires Sequence
    // to be comparable.
    bool operator==(const Step&) const = default;
  };
  std::vector<Step> steps;
  // The callback receives the sequence first and then its offset. record stores them in the
  // reverse order that Step declares.
  auto record = [&](const Sequence& s, std::size_t offset) { steps.push_back({offset, s}); };

  forEachSequence(text, record, Invalid::eachByte);
  EXPECT_EQ(steps, (std::vector<Step>{{0, valid('a', 1)},
                                      {1, valid(0xE9, 2)},
                                      {3, invalid(1)},
                                      {4, invalid(1)},
                                      {5, valid('b', 1)},
                                      {6, valid(0x1F600, 4)},
                                      {10, invalid(1)}}));
  // steps is reused, so it is cleared before each walk.
  steps.clear();
  forEachSequence(text, record, Invalid::maximalSubpart);
  EXPECT_EQ(steps, (std::vector<Step>{{0, valid('a', 1)},
                                      {1, valid(0xE9, 2)},
                                      {3, invalid(2)},
                                      {5, valid('b', 1)},
                                      {6, valid(0x1F600, 4)},
                                      {10, invalid(1)}}));
  steps.clear();
  // Called without a policy, so the default argument applies. Empty text must cause no callback at
  // all.
  forEachSequence("", record);
  EXPECT_TRUE(steps.empty());
}

}  // namespace
