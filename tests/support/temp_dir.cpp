/*
 * Creates and removes per-test temporary folders, and offers the whole-file read, write and
 * listing helpers that the other fixtures build on. writeFileAtomically writes to a unique
 * temporary name beside the target and renames it over the target.
 */
#include "support/temp_dir.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR counts only when set and non-empty; otherwise /tmp.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/starwake-test-XXXXXX";
  // mkdtemp overwrites the XXXXXX in place, so it needs a writable, null-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr)
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  path_ = name.data();
}

TempDir::~TempDir() {
  // Every call takes an error_code, so the destructor never throws.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Symbolic links are skipped so no permission change goes through a link to a folder outside
    // this one.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(std::string_view relative, std::string_view content) const {
  fs::path full = path_ / fs::path(relative);
  writeFileAtomically(full, content);
  return full;
}

std::string TempDir::read(std::string_view relative) const { return readFile(path_ / fs::path(relative)); }

void writeFileAtomically(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  fs::path temporary = path;
  static std::atomic<unsigned> serial{0};
  // The process id and a per-process counter keep two writers, even of the same path, from sharing
  // one temporary file.
  temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
  }
  // The temporary file sits in the target's own folder, so the rename replaces the file in one
  // step.
  fs::rename(temporary, path);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

std::set<std::string> listTree(const fs::path& dir) {
  std::set<std::string> out;
  // The iterator does not follow directory links by default; each entry is keyed by its path
  // relative to `dir`.
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(e.path().lexically_relative(dir).string());
  return out;
}

}  // namespace testsupport
