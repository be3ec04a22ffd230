#pragma once
// Decoding of the patch server's JSON answers: the release manifest and the release catalogue.
//
// The body holds exactly one JSON value with only white space around it. Members match a field's
// key exactly, else without regard to letter case; unknown members are skipped whatever their
// value; a repeated member is decoded each time, so the last one wins. A null member changes
// nothing, except that it empties fileDetails. Types are strict: text fields take strings,
// fileSize an integer (no fraction or exponent) in the signed 64-bit range, fileDetails an array
// of objects of at most kMaxFileRecords (decode_core.hpp). Invalid UTF-8 inside strings becomes
// U+FFFD.
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "shared/version.hpp"

namespace shared {

// A manifest. The body null gives an empty Version.
platform::Result<Version> decodeVersion(std::string_view body);

// An array of texts (the catalogue); a null element gives an empty text. The body null is no
// list at all, and fails.
platform::Result<std::vector<std::string>> decodeStringList(std::string_view body);

}  // namespace shared
