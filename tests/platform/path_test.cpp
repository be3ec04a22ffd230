/*
 * Checks the lexical path helpers through tables of input and expected output: joinPath joins two
 * parts and cleans the result, and cleanPath cleans one path. The expectations are textual: ".."
 * cancels the name before it, a backslash is an ordinary character, and a rooted path never climbs
 * above "/".
 */
#include "platform/path.hpp"

#include <gtest/gtest.h>

namespace {

// Traced: "a/.." + "../x" cleans "a/../../x" to "../x", and "/.." + "x" gives "/x" because ".." at
// the root is dropped; an empty part is skipped rather than adding a slash.
TEST(Path, JoinSkipsEmptyPartsAndCleansLexically) {
  struct Case {
    const char* a;
    const char* b;
    const char* joined;
  };
  const Case cases[] = {
      {"", "", ""},
      {"", "a.dll", "a.dll"},
      {"data", "", "data"},
      {"data", "a.dll", "data/a.dll"},
      {"data/", "a.dll", "data/a.dll"},
      {"data", "/a.dll", "data/a.dll"},
      {"", "/a.dll", "/a.dll"},
      {"/data", "a.dll", "/data/a.dll"},
      {"a//b/./c/", "d", "a/b/c/d"},
      {"a/b/../..", "", "."},
      {"a", "..", "."},
      {"a/..", "../x", "../x"},
      {"../..", "x", "../../x"},
      {"..", "../x", "../../x"},
      {"/..", "x", "/x"},
      {"a", "b/../../../x", "../x"},
      {".", ".", "."},
      {"dir\\sub", "f", "dir\\sub/f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::joinPath(c.a, c.b), c.joined) << "'" << c.a << "' + '" << c.b << "'";
  }
}

// An empty path cleans to "."; a relative ".." with nothing to cancel stays; an escaped "%2E%2E"
// is a plain name, not "..".
TEST(Path, CleanKeepsARootedPathBelowItsRoot) {
  struct Case {
    const char* path;
    const char* cleaned;
  };
  const Case cases[] = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"/./", "/"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"/a/b/../../..", "/"},
      {"/a//b/./c/..", "/a/b"},
      {"/a/%2E%2E", "/a/%2E%2E"},
      {"..", ".."},
      {"../a/..", ".."},
      {"a/b/", "a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::cleanPath(c.path), c.cleaned) << "'" << c.path << "'";
}

}  // namespace
