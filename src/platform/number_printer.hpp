#pragma once
// Numbers written for a language: its digits, decimal and group separators (ICU locale data).
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class NumberPrinter {
 public:
  // A printer for the language tag `tag`; English when the tag does not parse.
  explicit NumberPrinter(std::string_view tag);
  ~NumberPrinter();
  NumberPrinter(NumberPrinter&&) noexcept;
  NumberPrinter& operator=(NumberPrinter&&) noexcept;

  // The language tag the printer writes for ("en" when it fell back).
  const std::string& tag() const { return tag_; }

  // `x` in the general notation of "%.3g": four significant digits (half to even on the exact
  // value); below 100 as they are ("1.234", "12.34"), from 100 rounded to a whole number
  // ("124", "1,000"), from 1000 scientific with a superscript exponent ("1.023×10⁰³").
  std::string general(double x) const;

 private:
  struct Impl;
  std::string tag_;
  std::unique_ptr<const Impl> impl_;
};

// The system locale's tag for numbers: `systemTag` cut at its last "-" when it holds two or more
// ("zh-Hans-CN" gives "zh-Hans").
std::string numberLocaleTag(std::string_view systemTag);

// The process's printer, made once (on first use) for the system locale.
const NumberPrinter& systemNumberPrinter();

}  // namespace platform
