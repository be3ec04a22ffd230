// patch-server: a local patch server for tests and the demo. It serves a release folder on
// 127.0.0.1 and can be told, per path, to misbehave (see README.md, "The local patch server").
//
//   patch-server --root DIR [--port N] [--tls-cert PEM --tls-key PEM] [--rules FILE] [--watch-stdin]
//
// --watch-stdin ends the server when its standard input closes: a test hands it one end of a
// pipe, so that the server never outlives a test process that crashed or was killed.
//
// Generated manifests name each file by the lower-case hex of its path below the release
// folder: one path segment of [0-9a-f] only, decodable without state, never a way out of it.
#include <fcntl.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Buffer size for hashing files, the size of each piece of an endless body, and the most bytes any
// one content-provider call hands to the client.
constexpr std::size_t kChunk = 64 * 1024;

// Filled by main from the command line; main makes root canonical before the server uses it, and a
// port of 0 means any free port.
struct Options {
  fs::path root;
  int port = 0;
  std::string tlsCert;
  std::string tlsKey;
  std::string rules;
  bool watchStdin = false;
};

// ---- small helpers --------------------------------------------------------------------------

std::optional<std::string> readFile(const fs::path& path) {
  // The whole file is read into memory; nullopt only when it cannot be opened.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

bool isRegularFile(const fs::path& path) {
  // The error_code overload makes a missing or unreadable path give false instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Accepts digits of either case; -1 marks any other character, and callers test for a negative
// result.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes one path segment; no URL when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Fewer than two characters after the '%': for "a%2" (size 3, i = 1) the test 3 >= 3 rejects
    // it. A '+' is kept as it is, and "%2F" yields a slash, which callers screen with isPlainName.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // High digit times 16 plus low digit, e.g. "%41" gives 4 * 16 + 1 = 65.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Two lower-case digits per byte, high half first: "a/b" becomes "612f62".
std::string hexEncode(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::optional<std::string> hexDecode(std::string_view text) {
  // Empty or odd-length text has no byte form.
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    // hexValue accepts upper-case digits, so they are refused here; each byte string then has
    // exactly one accepted spelling, the one hexEncode produces ("612F62" is rejected).
    if (hi < 0 || lo < 0 || std::isupper(static_cast<unsigned char>(text[i])) ||
        std::isupper(static_cast<unsigned char>(text[i + 1])))
      return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// Expects a leading slash. "/" gives one empty part, "/Patches/" gives "Patches" and an empty
// part, and only an empty string gives no parts.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 1;  // past the leading slash
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// A release or file name that stays one entry of its folder.
bool isPlainName(std::string_view name) {
  // A name that passes adds exactly one component when joined onto a folder.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// A relative path that stays below its folder lexically (the caller also checks symbolic links).
std::optional<fs::path> safeRelative(std::string_view relative) {
  // Absolute paths and embedded NULs are refused before any segment is looked at.
  if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos)
    return std::nullopt;
  fs::path out;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    std::string_view part = relative.substr(start, slash - start);
    // Any ".." segment refuses the whole path, wherever it stands.
    if (part == "..") return std::nullopt;
    // Empty and "." segments are dropped: "a//./b" becomes "a/b".
    if (!part.empty() && part != ".") out /= std::string(part);
    start = slash + 1;
  }
  // A path made only of "." and slashes, such as "./", names the folder itself and is refused.
  if (out.empty()) return std::nullopt;
  return out;
}

// The real location of `path` when it exists and lies inside `root` (canonical), also after
// symbolic links.
std::optional<fs::path> inside(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  // Fails for a path that does not exist, and follows every symbolic link on the way.
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  // Compares whole components, so a root of "/srv/rel" does not accept "/srv/release/x"; root must
  // be canonical for this to hold, and the root itself is accepted.
  auto [end, _] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  if (end != root.end()) return std::nullopt;
  return real;
}

std::string sha256File(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(kChunk);
  // The last, short read still counts, since gcount gives the bytes it got.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  // SHA-256 gives 32 bytes, so the result is 64 lower-case hex characters.
  return hexEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// `data` as a gzip stream, or as a zlib stream (what HTTP calls deflate).
std::string compress(std::string_view data, bool gzip) {
  z_stream z{};
  // A window of 15 + 16 bits makes zlib write a gzip header and trailer; 15 alone gives the zlib
  // wrapper.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 15 + 16 : 15, 9, Z_DEFAULT_STRATEGY);
  // deflateBound sizes the output for the whole input, so one deflate call with Z_FINISH completes
  // the stream and total_out is the length actually written.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string utcTime(const fs::path& path) {
  struct stat st {};
  // An empty string when the file cannot be stat'ed.
  if (::stat(path.c_str(), &st) != 0) return "";
  std::tm tm{};
  gmtime_r(&st.st_mtime, &tm);
  char text[32];
  // Modification time in UTC to the second, always 20 characters in this format.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// ---- the answer's body ----------------------------------------------------------------------

// Bytes in memory or a file read piece by piece, so that large releases are never held whole.
class BodySource {
 public:
  // A body held in memory; its size is the string's length.
  explicit BodySource(std::string data) : data_(std::move(data)), size_(data_.size()) {}
  // The descriptor sits in a shared_ptr, so copies of the source (such as the one captured by the
  // content provider) share it, and it closes with the last copy.
  static std::optional<BodySource> file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return std::nullopt;
    }
    BodySource source{std::string()};
    source.fd_ = std::make_shared<Fd>(fd);
    // The size is fixed when the file is opened; a file that shrinks later gives short reads
    // instead.
    source.size_ = static_cast<std::size_t>(st.st_size);
    return source;
  }
  std::size_t size() const { return size_; }
  // Up to `length` bytes at `offset`; fewer only at the end.
  std::string read(std::size_t offset, std::size_t length) const {
    // Clamps the request to what is left: with size 100, offset 90 and length 64, ten bytes are
    // read; an offset past the end reads nothing.
    length = std::min(length, size_ - std::min(offset, size_));
    if (!fd_) return data_.substr(std::min(offset, data_.size()), length);
    int fd = fd_->fd;
    std::string out(length, '\0');
    std::size_t got = 0;
    while (got < length) {
      // pread takes its own offset, so copies sharing one descriptor never move a shared file
      // position.
      ssize_t n = ::pread(fd, out.data() + got, length - got, static_cast<off_t>(offset + got));
      // End of file (the file shrank) or an error ends the read with what arrived so far.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
  }

 private:
  // Owns one descriptor; copying is deleted so that only the shared_ptr shares it.
  struct Fd {
    explicit Fd(int f) : fd(f) {}
    ~Fd() { ::close(fd); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
  };
  std::string data_;
  std::shared_ptr<Fd> fd_;
  std::size_t size_ = 0;
};

// The default answer, an empty 200 text/plain, is what /Mirror/Ping gets.
struct Answer {
  int status = 200;
  std::string contentType = "text/plain";
  BodySource body{std::string()};
};

Answer notFound() { return Answer{404, "text/plain", BodySource(std::string("not found\n"))}; }

// ---- rules ----------------------------------------------------------------------------------

struct Rule {
  // With a body, or alone, replaces the served answer; with redirect, it is the redirect's status.
  std::optional<int> status;
  std::optional<std::string> body;
  // Milliseconds to sleep before any answer, redirects included.
  long delayMs = 0;
  std::optional<std::string> redirect;
  // Clamped to at least 1 when read.
  int hops = 1;
  // Bytes sent before the connection closes short of the announced length.
  std::optional<std::size_t> truncateAfter;
  // Bytes sent before the server waits stallMs and then closes; the default wait is ten minutes.
  std::optional<std::size_t> stallAfter;
  long stallMs = 600000;
  // Every body byte inverted, after any encoding.
  bool corrupt = false;
  // A body without length that never ends; all other body options are ignored with it.
  bool endless = false;
  std::optional<std::string> encoding;  // "gzip" or "deflate": sent so, whatever was asked
  bool corruptEncoding = false;          // the encoded stream broken after its first bytes
  bool close = false;                    // "Connection: close": one request per connection
  std::size_t headerBytes = 0;           // an extra header line of about this size
  long fromRequest = 1;                  // the path's first request (from 1) the rule applies to
};

// Reads and parses the rules file on every request, so edits apply to the next request without a
// restart. Keys are request paths exactly as sent, without the query.
std::optional<Rule> findRule(const std::string& rulesFile, const std::string& path) {
  if (rulesFile.empty()) return std::nullopt;
  auto text = readFile(rulesFile);
  if (!text) return std::nullopt;
  // With exceptions off, invalid JSON gives a discarded value, which fails is_object below.
  json rules = json::parse(*text, nullptr, false);
  if (!rules.is_object() || !rules.contains(path) || !rules[path].is_object()) return std::nullopt;
  const json& r = rules[path];
  Rule rule;
  // get<> throws on a value of the wrong type; handle catches it and serves without a rule.
  if (r.contains("status")) rule.status = r["status"].get<int>();
  if (r.contains("body")) rule.body = r["body"].get<std::string>();
  rule.delayMs = r.value("delayMs", 0L);
  if (r.contains("redirect")) rule.redirect = r["redirect"].get<std::string>();
  // A hops of 0 or less becomes 1.
  rule.hops = std::max(1, r.value("hops", 1));
  if (r.contains("truncateAfter")) rule.truncateAfter = r["truncateAfter"].get<std::size_t>();
  if (r.contains("stallAfter")) rule.stallAfter = r["stallAfter"].get<std::size_t>();
  rule.stallMs = r.value("stallMs", rule.stallMs);
  rule.corrupt = r.value("corrupt", false);
  rule.endless = r.value("endless", false);
  if (r.contains("encoding")) rule.encoding = r["encoding"].get<std::string>();
  rule.corruptEncoding = r.value("corruptEncoding", false);
  rule.close = r.value("close", false);
  rule.headerBytes = r.value("headerBytes", std::size_t{0});
  rule.fromRequest = r.value("fromRequest", 1L);
  return rule;
}

// ---- the server -----------------------------------------------------------------------------

class PatchServer {
 public:
  explicit PatchServer(Options options) : options_(std::move(options)) {}

  void handle(const httplib::Request& req, httplib::Response& res) {
    std::string target = req.target;
    // The query is cut off; the path stays percent-encoded here, so counts and rule keys use the
    // raw form.
    std::string path = target.substr(0, target.find('?'));
    // These two endpoints answer for any method and are not counted.
    if (path == "/__requests") return answerCount(req, res);
    if (path == "/__connections") return answerConnections(res);
    // Counted before the method check, so non-GET requests count too.
    const long nth = count(path, req);
    if (req.method != "GET") {
      res.status = 405;
      return;
    }
    std::optional<Rule> rule;
    try {
      rule = findRule(options_.rules, path);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "patch-server: bad rule for %s: %s\n", path.c_str(), e.what());
    }
    // With fromRequest 3, the first two requests are served normally and the third onward gets the
    // rule.
    if (rule && nth < rule->fromRequest) rule.reset();
    if (rule && rule->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rule->delayMs));
    // A redirect rule wins over status and body; its status, when set, becomes the redirect code.
    if (rule && rule->redirect) return redirect(res, rule->status.value_or(302), rule->hops, *rule->redirect);

    Answer answer;
    // Status alone gives an empty body with that status; body alone gives it with 200.
    if (rule && (rule->status || rule->body)) {
      answer.status = rule->status.value_or(200);
      answer.body = BodySource(rule->body.value_or(""));
    } else if (path.starts_with("/__redirect/")) {
      // The hops still to go, from the path; a non-number gives 0, which redirects straight to the
      // target.
      int left = std::atoi(path.c_str() + std::strlen("/__redirect/"));
      return redirect(res, std::atoi(req.get_param_value("status").c_str()), left, req.get_param_value("to"));
    } else {
      answer = serve(req, path);
    }
    // A request without a rule gets a default Rule, whose fields change nothing in send.
    send(res, std::move(answer), rule.value_or(Rule{}));
  }

  // The path's requests so far, this one included.
  long count(const std::string& path, const httplib::Request& req) {
    // Handlers run on pool threads at once, so the counts and ports are guarded.
    std::lock_guard lock(countsMutex_);
    // The first request for a path returns 1.
    const long n = ++counts_[path];
    // Connections are told apart by the client's port (all come from 127.0.0.1); a port freed and
    // handed out again would count once.
    clientPorts_.insert(req.remote_port);
    return n;
  }

 private:
  // With ?path=... the body is that path's count, or 0 if never seen; without it, a JSON object of
  // every counted path.
  void answerCount(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(countsMutex_);
    if (req.has_param("path")) {
      auto it = counts_.find(req.get_param_value("path"));
      res.set_content(std::to_string(it == counts_.end() ? 0 : it->second), "text/plain");
      return;
    }
    res.set_content(json(counts_).dump(), "application/json");
  }

  void answerConnections(httplib::Response& res) {
    std::lock_guard lock(countsMutex_);
    // The number of distinct client ports seen since start.
    res.set_content(std::to_string(clientPorts_.size()), "text/plain");
  }

  // `hops` redirects in a row, the last one to `to`.
  static void redirect(httplib::Response& res, int status, int hops, const std::string& to) {
    // Also catches a missing or non-numeric status parameter, which atoi turns into 0.
    if (status < 300 || status > 399) status = 302;
    std::string location = to;
    // Chains through /__redirect/: for hops 3 and target /x, the Locations are /__redirect/2?...,
    // then /__redirect/1?..., and handle answers that last one with hops 1 and Location /x, three
    // redirects in all.
    if (hops > 1) {
      location = "/__redirect/" + std::to_string(hops - 1) + "?status=" + std::to_string(status) +
                 "&to=" + httplib::detail::encode_query_param(to);
    }
    res.status = status;
    res.set_header("Location", location);
  }

  Answer serve(const httplib::Request& req, const std::string& path) {
    const fs::path& root = options_.root;
    // mirrors.txt of the tree, or an empty 200 when it is absent.
    if (path == "/Mirror") return Answer{200, "text/plain", BodySource(readServed(root / "mirrors.txt").value_or(""))};
    if (path == "/Mirror/Ping") return Answer{};
    if (path == "/Patcher/GetLatestVersion") return plainFile(root / "patcher" / "version.txt", "text/plain");
    if (path == "/Patcher/GetLatestSignature" || path == "/Patcher/GetLatestBinary") {
      // Only os=linux and arch=amd64 are served; any other pair gets 404.
      if (req.get_param_value("os") != "linux" || req.get_param_value("arch") != "amd64") return notFound();
      return plainFile(root / "patcher" / (path.ends_with("Signature") ? "binary.minisig" : "binary"),
                       "application/octet-stream");
    }
    auto parts = splitPath(path);
    // The site's patch notes, for the demo: pages of the folder patchnotes/ of the tree.
    if (parts.size() == 2 && parts[0] == "patchnotes") {
      auto page = percentDecode(parts[1]);
      if (!page || !isPlainName(*page)) return notFound();
      return plainFile(root / "patchnotes" / *page, "text/html; charset=utf-8");
    }
    // /Patches is the catalogue, /Patches/V a manifest, /Patches/V/ID one file; anything deeper is
    // 404.
    if (parts.empty() || parts[0] != "Patches" || parts.size() > 3) return notFound();
    if (parts.size() == 1) return catalogue();
    auto version = percentDecode(parts[1]);
    if (!version || !isPlainName(*version)) return notFound();
    if (parts.size() == 2) {
      auto manifest = manifestText(*version);
      if (!manifest) return notFound();
      return Answer{200, "application/json", BodySource(std::move(*manifest))};
    }
    // Not screened here: releaseFile resolves the id and checks the path it leads to.
    auto id = percentDecode(parts[2]);
    if (!id) return notFound();
    auto file = releaseFile(*version, *id);
    if (!file) return notFound();
    auto source = BodySource::file(*file);
    if (!source) return notFound();
    return Answer{200, "application/octet-stream", std::move(*source)};
  }

  // A regular file of the served tree, never one outside it.
  std::optional<fs::path> servedFile(const fs::path& path) const {
    // Symbolic links are followed, so a link inside the tree to a place outside it is refused,
    // while a link to a regular file inside is served.
    auto real = inside(options_.root, path);
    if (!real || !isRegularFile(*real)) return std::nullopt;
    return real;
  }

  std::optional<std::string> readServed(const fs::path& path) const {
    auto real = servedFile(path);
    return real ? readFile(*real) : std::nullopt;
  }

  // Streams the file rather than loading it.
  Answer plainFile(const fs::path& path, const char* type) const {
    auto real = servedFile(path);
    if (!real) return notFound();
    auto source = BodySource::file(*real);
    if (!source) return notFound();
    return Answer{200, type, std::move(*source)};
  }

  Answer catalogue() {
    // A written catalogue.json is served as it stands.
    if (auto written = readServed(options_.root / "catalogue.json"))
      return Answer{200, "application/json", BodySource(std::move(*written))};
    std::vector<std::string> names;
    std::error_code ec;
    // A missing releases folder leaves the list empty, giving "[]".
    for (const auto& entry : fs::directory_iterator(options_.root / "releases", ec)) {
      if (entry.is_directory(ec)) names.push_back(entry.path().filename().string());
    }
    // Sorted as strings, so "10" comes before "9".
    std::sort(names.begin(), names.end());
    return Answer{200, "application/json", BodySource(json(names).dump())};
  }

  std::optional<std::string> manifestText(const std::string& version) {
    fs::path releases = options_.root / "releases";
    // A written manifest beside the release folder is served as it stands and wins over the
    // generated one.
    if (auto written = readServed(releases / (version + ".json"))) return written;
    std::error_code ec;
    auto real = inside(options_.root, releases / version);
    if (!real || !fs::is_directory(*real, ec)) return std::nullopt;
    const fs::path& folder = *real;
    std::vector<fs::path> files;
    // Stops at the first error instead of throwing; links to directories are not descended into by
    // default.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      // is_regular_file follows links, so links to files are left out by the separate is_symlink
      // test.
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(fs::relative(it->path(), folder));
    }
    // Sorting gives the same manifest for the same tree, whatever order the directory lists.
    std::sort(files.begin(), files.end());
    // ordered_json keeps the keys in the order written below.
    nlohmann::ordered_json details = nlohmann::ordered_json::array();
    for (const fs::path& relative : files) {
      fs::path full = folder / relative;
      std::string parent = relative.parent_path().generic_string();
      nlohmann::ordered_json entry;
      // The id is the hex of the path with forward slashes: "a/b" gives "612f62", which
      // releaseFile decodes back.
      entry["id"] = hexEncode(relative.generic_string());
      entry["fileName"] = relative.filename().string();
      // The containing folder, empty for a file at the top of the release.
      entry["path"] = parent;
      entry["checkSum"] = cachedSha256(full);
      entry["fileSize"] = fs::file_size(full, ec);
      entry["lastUpdateDate"] = utcTime(full);
      details.push_back(std::move(entry));
    }
    nlohmann::ordered_json manifest;
    manifest["patchVersion"] = version;
    manifest["fileDetails"] = std::move(details);
    // Indented by one space per level.
    return manifest.dump(1);
  }

  // The file that `id` names in the release: by the written manifest when there is one,
  // otherwise by the generated naming.
  std::optional<fs::path> releaseFile(const std::string& version, const std::string& id) {
    fs::path folder = options_.root / "releases" / version;
    std::optional<std::string> relative;
    // Without a written manifest the id is decoded by hexDecode instead.
    if (auto written = readServed(options_.root / "releases" / (version + ".json"))) {
      json manifest = json::parse(*written, nullptr, false);
      if (manifest.is_object() && manifest.contains("fileDetails") && manifest["fileDetails"].is_array()) {
        for (const json& entry : manifest["fileDetails"]) {
          // A missing id compares as null and an id of another JSON type never equals the string,
          // so such entries are skipped; the first match wins.
          if (!entry.is_object() || entry.value("id", json()) != json(id)) continue;
          std::string dir = entry.value("path", "");
          std::string name = entry.value("fileName", "");
          relative = dir.empty() ? name : dir + "/" + name;
          break;
        }
      }
    } else {
      relative = hexDecode(id);
    }
    // No matching entry, or an id that is not valid lower-case hex, gives 404.
    if (!relative) return std::nullopt;
    auto safe = safeRelative(*relative);
    if (!safe) return std::nullopt;
    // The lexical check keeps the path below the release folder; servedFile then checks the real
    // location against the served root.
    return servedFile(folder / *safe);
  }

  std::string cachedSha256(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "";
    // Size and modification time to the nanosecond are in the key, so a changed file gets a new
    // key and is hashed again; old entries stay.
    auto key = std::make_tuple(path.string(), static_cast<long long>(st.st_size),
                               static_cast<long long>(st.st_mtim.tv_sec), static_cast<long long>(st.st_mtim.tv_nsec));
    {
      std::lock_guard lock(hashMutex_);
      if (auto it = hashes_.find(key); it != hashes_.end()) return it->second;
    }
    // Hashed without the lock, so two requests may hash the same file at once; both store the same
    // digest.
    std::string digest = sha256File(path);
    std::lock_guard lock(hashMutex_);
    hashes_[key] = digest;
    return digest;
  }

  static void send(httplib::Response& res, Answer answer, const Rule& rule) {
    res.status = answer.status;
    if (rule.endless) {
      // Without a length, until the client hangs up.
      res.set_chunked_content_provider(answer.contentType, [](std::size_t, httplib::DataSink& sink) {
        static const std::string piece(kChunk, '7');
        return sink.write(piece.data(), piece.size());
      });
      return;
    }
    if (rule.close) res.set_header("Connection", "close");
    if (rule.headerBytes > 0) res.set_header("X-Padding", std::string(rule.headerBytes, 'p'));
    if (rule.encoding) {
      // The whole body is read into memory and compressed; "gzip" gives the gzip format and any
      // other value the zlib format, sent under that value's name.
      std::string encoded = compress(answer.body.read(0, answer.body.size()), *rule.encoding == "gzip");
      // A reserved block type where the first block starts: every decoder refuses it.
      const std::size_t start = *rule.encoding == "gzip" ? 10 : 2;
      if (rule.corruptEncoding)
        for (std::size_t i = start; i < std::min(encoded.size(), start + 16); ++i) encoded[i] = '\xff';
      res.set_header("Content-Encoding", *rule.encoding);
      answer.body = BodySource(std::move(encoded));
    }
    std::size_t size = answer.body.size();
    if (size == 0 && !rule.truncateAfter && !rule.stallAfter) {
      // 204 and 304 carry no content; any other status gets an explicit length of 0.
      if (answer.status != 204 && answer.status != 304) res.set_content("", answer.contentType);
      return;
    }
    // The announced length stays the full size: with size 1000 and truncateAfter 300, 300 bytes go
    // out and the connection then closes.
    std::size_t limit = size;
    if (rule.truncateAfter) limit = std::min(limit, *rule.truncateAfter);
    // With both set, the smaller limit applies.
    if (rule.stallAfter) limit = std::min(limit, *rule.stallAfter);
    res.set_content_provider(
        size, answer.contentType,
        [body = std::move(answer.body), limit, rule](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          if (offset >= limit) {
            if (rule.stallAfter) {
              auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(rule.stallMs);
              // Waits stallMs in 20 ms steps before failing the write.
              while (std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return false;  // the connection closes short of the announced length
          }
          // At most kChunk bytes per call, and never past the limit.
          std::string piece = body.read(offset, std::min({length, limit - offset, kChunk}));
          // A file that shrank after opening ends the body early.
          if (piece.empty()) return false;
          if (rule.corrupt)
            for (char& c : piece) c = static_cast<char>(~c);
          return sink.write(piece.data(), piece.size());
        });
  }

  Options options_;
  std::mutex countsMutex_;
  // Keyed by the raw path, without the query.
  std::map<std::string, long> counts_;
  std::set<int> clientPorts_;
  std::mutex hashMutex_;
  // Keys are path, size, and modification seconds and nanoseconds; guarded by hashMutex_ alone.
  std::map<std::tuple<std::string, long long, long long, long long>, std::string> hashes_;
};

int usage() {
  std::fprintf(stderr,
               "usage: patch-server --root DIR [--port N] [--tls-cert PEM --tls-key PEM] [--rules FILE] [--watch-stdin]\n");
  // Exit status 2 for a bad command line.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to a client that hung up then gives an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--watch-stdin") {
      options.watchStdin = true;
      continue;
    }
    // Every option except --watch-stdin takes the next argument; a missing value or an unknown
    // option ends with usage. A repeated option keeps its last value.
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    if (arg == "--root") options.root = value;
    else if (arg == "--port") options.port = std::atoi(value.c_str());
    else if (arg == "--tls-cert") options.tlsCert = value;
    else if (arg == "--tls-key") options.tlsKey = value;
    else if (arg == "--rules") options.rules = value;
    else return usage();
  }
  // A root is required, and the certificate and key are given together or not at all.
  if (options.root.empty() || options.tlsCert.empty() != options.tlsKey.empty()) return usage();
  std::error_code ec;
  // inside() compares against this root component by component, so it must be canonical.
  options.root = fs::canonical(options.root, ec);
  if (ec) {
    std::fprintf(stderr, "patch-server: --root %s: %s\n", options.root.c_str(), ec.message().c_str());
    return 1;
  }

  if (options.watchStdin) {
    std::thread([] {
      char buffer[256];
      // Blocks until the input reaches its end or fails.
      while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
      }
      // Ends the process at once, without running destructors or stopping the server.
      std::_Exit(0);
    }).detach();
  }

  bool tls = !options.tlsCert.empty();
  std::unique_ptr<httplib::Server> server;
  if (tls) {
    auto ssl = std::make_unique<httplib::SSLServer>(options.tlsCert.c_str(), options.tlsKey.c_str());
    // False when the certificate or key cannot be loaded.
    if (!ssl->is_valid()) {
      std::fprintf(stderr, "patch-server: cannot load the TLS certificate or key\n");
      return 1;
    }
    server = std::move(ssl);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  // Stalled bodies and idle keep-alive connections each hold a worker; the server owns the pool.
  server->new_task_queue = [] { return std::make_unique<httplib::ThreadPool>(64).release(); };
  // As many requests on one connection as common servers allow (nginx: 1000), not the library's 5.
  server->set_keep_alive_max_count(1000);
  // As nginx does by default: without it, the answer's second write waits for the client's
  // delayed acknowledgement, 40 ms on the first request of every connection.
  server->set_tcp_nodelay(true);

  PatchServer patchServer(options);
  // Every request goes to handle; answering Handled keeps the library's router out of it.
  // patchServer is captured by reference and lives until main returns.
  server->set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    patchServer.handle(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });

  int port = options.port;
  if (port == 0) {
    // Returns the chosen port, or a negative value on failure.
    port = server->bind_to_any_port("127.0.0.1");
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "patch-server: cannot listen on 127.0.0.1:%d\n", options.port);
    return 1;
  }
  // Prints the real port, so a caller that passed no port can read it; the flush matters because
  // standard output to a pipe is fully buffered.
  std::printf("listening on %s://127.0.0.1:%d\n", tls ? "https" : "http", port);
  std::fflush(stdout);
  // Blocks serving requests until the server stops.
  return server->listen_after_bind() ? 0 : 1;
}
