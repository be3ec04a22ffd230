/*
 * Formats doubles for a locale with ICU in a "%.3g"-like form. general rounds |x| once to four
 * significant digits through std::to_chars, builds the plain decimal text itself and hands it to
 * Impl::format, which applies the locale's digits and separators without rounding again. From 1000
 * on it appends the locale's exponent multiplication sign, a localized "10" and a superscript
 * exponent. The constructor falls back to English for a tag that does not parse.
 */
#include "platform/number_printer.hpp"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "platform/language_tag.hpp"
#include "platform/translations.hpp"

namespace platform {
namespace {

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Two digits at least: 3 gives "⁰³".
std::string superscript(int exponent) {
  static constexpr const char* digits[] = {"⁰", "¹", "²", "³", "⁴", "⁵", "⁶", "⁷", "⁸", "⁹"};
  std::string decimal = std::to_string(exponent);
  if (decimal.size() < 2) decimal.insert(0, 2 - decimal.size(), '0');
  std::string out;
  for (char c : decimal) out += digits[c - '0'];
  return out;
}

// Four significant digits of |x|, rounded half to even on its exact value: "1234" and the
// decimal exponent of the first digit.
struct Digits {
  std::string digits;
  int exponent = 0;
};

Digits fourDigits(double x) {
  char buffer[64];
  // Precision 3 in scientific form gives four significant digits: 1234.56 becomes "1.235e+03".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x), std::chars_format::scientific, 3);
  Digits out;
  if (ec != std::errc()) return {"0000", 0};
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') out.digits.push_back(c);
  }
  // std::from_chars refuses a leading "+", so it is skipped; a "-" stays, so "e-05" gives -5.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), out.exponent);
  return out;
}

std::string withoutTrailingZeros(std::string digits) {
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return digits;
}

// The plain decimal text of digits d1 d2 ... times 10 to the power (exponent - position of d1).
std::string plainDecimal(const std::string& significant, int exponent) {
  std::string digits = withoutTrailingZeros(significant);
  if (digits == "0") return "0";
  // The digits start below the units place: "1234" with exponent -2 gives "0.01234".
  if (exponent < 0) return "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  size_t integerDigits = static_cast<size_t>(exponent) + 1;
  // All digits fall in the integer part: "12" (from "1200") with exponent 3 gives "1200".
  if (digits.size() <= integerDigits) return digits + std::string(integerDigits - digits.size(), '0');
  // "1234" with exponent 1 gives "12.34".
  return digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
}

}  // namespace

struct NumberPrinter::Impl {
  icu::number::LocalizedNumberFormatter plain;
  std::string times;  // the locale's sign between mantissa and power of ten

  std::string format(std::string_view decimal) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::number::FormattedNumber number =
        plain.formatDecimal(icu::StringPiece(decimal.data(), static_cast<int32_t>(decimal.size())), status);
    icu::UnicodeString text = number.toString(status);
    // On an ICU failure the unlocalized decimal text is returned.
    if (U_FAILURE(status)) return std::string(decimal);
    return utf8(text);
  }
};

NumberPrinter::NumberPrinter(std::string_view tag) {
  std::optional<icu::Locale> locale = parseLanguageTag(tag);
  // tag() reports "en" whenever the given tag did not parse, matching the English locale used
  // below.
  tag_ = locale ? std::string(tag) : "en";
  if (!locale) locale = icu::Locale::getEnglish();
  auto impl = std::make_unique<Impl>(Impl{
      icu::number::NumberFormatter::withLocale(*locale).precision(icu::number::Precision::unlimited()),
      "×"});
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(*locale, status);
  if (U_SUCCESS(status)) {
    std::string times = utf8(symbols.getConstSymbol(icu::DecimalFormatSymbols::kExponentMultiplicationSymbol));
    // An empty symbol in the locale data keeps the default "×".
    if (!times.empty()) impl->times = std::move(times);
  }
  impl_ = std::move(impl);
}

NumberPrinter::~NumberPrinter() = default;
NumberPrinter::NumberPrinter(NumberPrinter&&) noexcept = default;
NumberPrinter& NumberPrinter::operator=(NumberPrinter&&) noexcept = default;

std::string NumberPrinter::general(double x) const {
  if (!std::isfinite(x)) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text = impl_->plain.formatDouble(x, status).toString(status);
    // When ICU fails, fixed texts stand for NaN and both infinities.
    return U_SUCCESS(status) ? utf8(text) : (std::isnan(x) ? "NaN" : (x < 0 ? "-∞" : "∞"));
  }
  // fourDigits drops the sign, so it is put back in front; -0.0 is not below zero and prints
  // without one.
  std::string sign = x < 0 ? "-" : "";
  Digits r = fourDigits(x);
  // Below 100 after rounding: 12.3456 gives "1235" with exponent 1, printed "12.35".
  if (r.exponent < 2) return impl_->format(sign + plainDecimal(r.digits, r.exponent));
  if (r.exponent == 2) {
    // From 100 the number is a whole one: round the fourth digit away, half to even.
    int whole = std::stoi(r.digits.substr(0, 3));
    char fourth = r.digits[3];
    // 999.7 gives "9997": whole 999, fourth digit 7, so 1000; 124.5 gives "1245" and stays 124,
    // since 124 is even.
    if (fourth > '5' || (fourth == '5' && whole % 2 == 1)) ++whole;
    return impl_->format(sign + std::to_string(whole));
  }
  // Exponent 3 or more: the mantissa keeps one integer digit, so "1023" with exponent 3 gives
  // "1.023" followed by the sign, "10" and "⁰³".
  std::string mantissa = plainDecimal(r.digits, 0);
  return impl_->format(sign + mantissa) + impl_->times + impl_->format("10") + superscript(r.exponent);
}

std::string numberLocaleTag(std::string_view systemTag) {
  size_t dashes = static_cast<size_t>(std::count(systemTag.begin(), systemTag.end(), '-'));
  // Only the last subtag goes: "en-US" with one dash stays whole, "sr-Latn-RS" becomes "sr-Latn".
  if (dashes >= 2) systemTag = systemTag.substr(0, systemTag.rfind('-'));
  return std::string(systemTag);
}

const NumberPrinter& systemNumberPrinter() {
  // A function-local static, so it is built once on the first call, and C++ makes that
  // initialization thread-safe.
  static const NumberPrinter printer(numberLocaleTag(systemLocaleTag()));
  return printer;
}

}  // namespace platform
