/*
 * Adapts decode_core's decoders, which fill an out-parameter and return an optional failure, into
 * Result values. decodeStringList also turns a null body, which it receives as an empty optional,
 * into a failure.
 */
#include "shared/decode.hpp"

#include "shared/decode_core.hpp"

namespace shared {

platform::Result<Version> decodeVersion(std::string_view body) {
  Version version;
  if (auto failure = detail::decodeVersionInto(body, version)) return platform::fail(std::move(*failure));
  return version;
}

platform::Result<std::vector<std::string>> decodeStringList(std::string_view body) {
  std::optional<std::vector<std::string>> list;
  if (auto failure = detail::decodeStringListInto(body, list)) return platform::fail(std::move(*failure));
  if (!list) return platform::fail("the JSON null, not a list");
  return std::move(*list);
}

}  // namespace shared
