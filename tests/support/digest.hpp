#pragma once
// Checksums as manifests write them, for building test releases.
#include <cctype>
#include <span>
#include <string>
#include <string_view>

#include "platform/sha256.hpp"

namespace testsupport {

inline std::string sha(std::string_view text) {
  platform::Sha256 hash;
  hash.update(std::as_bytes(std::span(text.data(), text.size())));
  return hash.finishHex();
}

inline std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace testsupport
