#pragma once
// A temporary folder for one test, removed with everything in it when the object goes.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `relative` below the folder (folders on the way are made); returns the
  // file's full path.
  std::filesystem::path write(std::string_view relative, std::string_view content) const;
  // The content of `relative` below the folder; throws when it cannot be read.
  std::string read(std::string_view relative) const;

 private:
  std::filesystem::path path_;
};

// Writes a whole file (folders on the way are made) through a temporary name, so that a reader
// never sees it half written. Throws on failure.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content);
// Reads a whole file; throws on failure.
std::string readFile(const std::filesystem::path& path);
// Everything below `dir` (links not followed), relative to it, so that a leftover or a file
// written in the wrong place shows.
std::set<std::string> listTree(const std::filesystem::path& dir);

}  // namespace testsupport
