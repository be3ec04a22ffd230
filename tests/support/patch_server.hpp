#pragma once
// The local patch server (tools/patch-server) as a test fixture: a release tree in a temporary
// folder, the server process on 127.0.0.1, killed and reaped when the object goes.
//
//   testsupport::PatchServer server;                       // HTTP, port chosen by the system
//   server.addRelease("1.0.0", {{"VORLITH.exe", "MZ..."}, {"data/a.pak", "..."}});
//   server.setRule("/Mirror/Ping", {{"status", 500}});
//   auto url = server.url("/Patches/1.0.0");
//
// The server reads the tree and the rules on every request, so both may change while it runs.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace testsupport {

struct ReleaseFile {
  std::string path;  // below the release folder, "/"-separated, e.g. "data/a.pak"
  std::string content;
};

struct PatchServerOptions {
  bool tls = false;  // HTTPS with the test authority's certificate (and trustTestCa())
  int port = 0;      // 0: the system picks one
};

class PatchServer {
 public:
  explicit PatchServer(PatchServerOptions options = {});  // starts the server; throws on failure
  ~PatchServer();
  PatchServer(const PatchServer&) = delete;
  PatchServer& operator=(const PatchServer&) = delete;

  // The served folder (DIR of --root).
  const std::filesystem::path& root() const { return root_; }

  // releases/<version>/<file.path> for each file; the manifest is generated from them.
  void addRelease(std::string_view version, const std::vector<ReleaseFile>& files) const;
  // releases/<version>.json, served as written instead of a generated manifest. Its files are
  // served from releases/<version>/<path>/<fileName> by the entries' ids.
  void setManifest(std::string_view version, std::string_view json) const;
  // catalogue.json, served as written for "/Patches".
  void setCatalogue(std::string_view json) const;
  // mirrors.txt, the body of "/Mirror".
  void setMirrors(std::string_view text) const;
  // patcher/version.txt, patcher/binary and patcher/binary.minisig.
  void setPatcher(std::string_view version, std::string_view binary, std::string_view signature) const;

  // The rule for one request path (as sent, escaped, without the query); replaces an earlier
  // rule for that path. Members: status, body, delayMs, redirect, hops, truncateAfter,
  // stallAfter, stallMs, corrupt, endless, encoding, corruptEncoding, close, headerBytes (README.md, "The local patch server").
  void setRule(std::string_view path, nlohmann::json rule);
  void clearRules();

  // "http://127.0.0.1:<port>" or "https://...", without a trailing slash.
  const std::string& baseUrl() const { return baseUrl_; }
  std::string url(std::string_view pathAndQuery) const { return baseUrl_ + std::string(pathAndQuery); }
  int port() const { return port_; }

  // How many requests the server has had for `path` (as sent, escaped, without the query).
  long requestCount(std::string_view path) const;
  // How many connections have carried requests to the server (its own "/__" requests aside).
  long connectionCount() const;

  // The id that generated manifests give the file at `path` below its release folder.
  static std::string fileId(std::string_view path);

  // Stops the process (its URL then refuses connections) and starts it again on the same port.
  void stop();
  void start();

 private:
  class Pipe;
  void writeRules() const;
  // One of the server's own "/__" counts.
  long askCount(const std::string& path, const std::optional<std::string>& pathParam) const;

  PatchServerOptions options_;
  TempDir dir_;
  std::filesystem::path root_;
  std::filesystem::path rulesFile_;
  nlohmann::json rules_ = nlohmann::json::object();
  std::unique_ptr<Pipe> lifeline_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string baseUrl_;
};

}  // namespace testsupport
