#pragma once
// Display forms built in code rather than translated: the shortened game-folder path and byte
// counts with a binary unit.
#include <string>
#include <string_view>

namespace platform {
class NumberPrinter;
}

namespace patcher {

// The game-path label's form of a path: unchanged below 50 code points, otherwise "…" and the
// last 47 code points. Bytes that are not valid UTF-8 count as one U+FFFD each.
std::string trimString(std::string_view path);

// A byte count in binary units: divided by 1024 while it is 1024 or more (up to YiB), written by
// the number printer's general notation and followed directly by the unit ("1.5KiB").
std::string humanizeBytes(double bytes);
// The same with a given printer (the one-argument form uses the system locale's).
std::string humanizeBytes(double bytes, const platform::NumberPrinter& printer);

}  // namespace patcher
