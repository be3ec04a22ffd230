#pragma once
// Lexical handling of slash-separated paths (no file system access).
#include <string>
#include <string_view>

namespace platform {

// The shortest equivalent path: runs of "/" become one, "." elements drop out, ".." removes the
// element before it (kept when there is none, or it is itself ".."; dropped right after a
// leading "/"), a trailing "/" goes. A path that cleans away entirely is ".", also "".
std::string cleanPath(std::string_view path);

// `a` and `b` joined with one "/" and cleaned; an empty part is skipped, and both empty give "".
// A `b` that begins with "/" still goes below a non-empty `a`.
std::string joinPath(std::string_view a, std::string_view b);

}  // namespace platform
