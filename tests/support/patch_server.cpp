/*
 * Runs the patch-server program as a child process over a release tree in the object's TempDir.
 * The constructor lays out the tree, writes the rules file, and calls start(), which spawns the
 * server with stdout on one pipe and stdin on a second pipe, the lifeline, whose write end only
 * this process holds. start() reads the first line the server prints to learn its URL and port;
 * stop() kills it, drops the lifeline and reaps it. The setters only replace files below root_ or
 * the rules file, and the counts are read back over HTTP from the running server.
 */
#include "support/patch_server.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/test_ca.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace testsupport {
// Owns both ends of a close-on-exec pipe; closeWrite() may be called more than once because it
// marks the closed end as -1.
class PatchServer::Pipe {
 public:
  Pipe() {
    // O_CLOEXEC keeps these descriptors out of the child except where posix_spawn dup2s one onto
    // stdin or stdout.
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  }
  ~Pipe() {
    closeWrite();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int readEnd() const { return fds_[0]; }
  int writeEnd() const { return fds_[1]; }
  void closeWrite() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

namespace {

// The first line the child prints, waiting at most `limit`.
std::string firstLine(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + limit;
  // One byte per read, until the line ends with a newline.
  while (line.empty() || line.back() != '\n') {
    // The time left is worked out again on every pass, so a poll cut short by a signal (result -1)
    // or by the timeout (0) loops back with less time.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("patch-server did not say where it listens");
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    // A read of 0 means the server closed its stdout, which happens when it exits; what it printed
    // so far goes into the message.
    if (::read(fd, &c, 1) != 1) throw std::runtime_error("patch-server ended before listening: " + line);
    line.push_back(c);
  }
  // Drops the newline; the loop guarantees there is one.
  line.pop_back();
  return line;
}

}  // namespace

PatchServer::PatchServer(PatchServerOptions options) : options_(options) {
  root_ = dir_.path() / "root";
  rulesFile_ = dir_.path() / "rules.json";
  fs::create_directories(root_ / "releases");
  // The rules file exists before the server starts, so its first request already finds it.
  writeRules();
  if (options_.tls) trustTestCa();
  start();
}

PatchServer::~PatchServer() { stop(); }

void PatchServer::start() {
  // Already running: a second start would leave the first process without a handle.
  if (pid_ > 0) return;
  std::vector<std::string> args = {STARWAKE_PATCH_SERVER, "--root", root_.string(), "--rules", rulesFile_.string(),
                                   "--port", std::to_string(options_.port ? options_.port : port_), "--watch-stdin"};
  if (options_.tls) {
    const TestCa& ca = testCa();
    args.insert(args.end(), {"--tls-cert", ca.serverCert.string(), "--tls-key", ca.serverKey.string()});
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  Pipe out;
  // Held in a unique_ptr so it moves into lifeline_ only after a successful spawn; on failure both
  // its ends close with it.
  auto lifeline = std::make_unique<Pipe>();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.writeEnd(), STDOUT_FILENO);
  // The read end becomes the child's stdin; the write end stays in this process only, so the
  // child's stdin reaches end of file only when lifeline_ is dropped or this process ends.
  posix_spawn_file_actions_adddup2(&actions, lifeline->readEnd(), STDIN_FILENO);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string("cannot start ") + argv[0]);
  pid_ = pid;
  lifeline_ = std::move(lifeline);  // its write end, held here, keeps the server alive
  // Without this, the parent's own copy of the write end would keep the pipe open and firstLine
  // would wait the full 20 seconds after a crashed child instead of seeing end of file.
  out.closeWrite();
  std::string line;
  try {
    line = firstLine(out.readEnd(), std::chrono::seconds(20));
  } catch (...) {
    // A server that printed nothing usable is still killed and reaped before the error goes on.
    stop();
    throw;
  }
  const std::string prefix = "listening on ";
  if (!line.starts_with(prefix)) {
    stop();
    throw std::runtime_error("patch-server said: " + line);
  }
  baseUrl_ = line.substr(prefix.size());
  port_ = std::stoi(baseUrl_.substr(baseUrl_.rfind(':') + 1));
}

void PatchServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // Closing the write end here, after the kill, lets the next start() create a fresh lifeline.
  lifeline_.reset();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void PatchServer::addRelease(std::string_view version, const std::vector<ReleaseFile>& files) const {
  fs::path folder = root_ / "releases" / fs::path(version);
  fs::create_directories(folder);
  // Each file is written on its own, with its subfolders made, so "data/a.pak" lands in
  // releases/<version>/data.
  for (const auto& file : files) writeFileAtomically(folder / fs::path(file.path), file.content);
}

void PatchServer::setManifest(std::string_view version, std::string_view json) const {
  writeFileAtomically(root_ / "releases" / (std::string(version) + ".json"), json);
}

void PatchServer::setCatalogue(std::string_view json) const { writeFileAtomically(root_ / "catalogue.json", json); }

void PatchServer::setMirrors(std::string_view text) const { writeFileAtomically(root_ / "mirrors.txt", text); }

void PatchServer::setPatcher(std::string_view version, std::string_view binary, std::string_view signature) const {
  // The three files are replaced one after another, each whole.
  writeFileAtomically(root_ / "patcher" / "version.txt", version);
  writeFileAtomically(root_ / "patcher" / "binary", binary);
  writeFileAtomically(root_ / "patcher" / "binary.minisig", signature);
}

void PatchServer::setRule(std::string_view path, nlohmann::json rule) {
  // Keyed by the exact path string, so an earlier rule for that path is replaced; the whole set is
  // then written again.
  rules_[std::string(path)] = std::move(rule);
  writeRules();
}

void PatchServer::clearRules() {
  rules_ = nlohmann::json::object();
  writeRules();
}

// The whole rule set goes out in one atomic replace, so the server never reads a half-written
// rules file.
void PatchServer::writeRules() const { writeFileAtomically(rulesFile_, rules_.dump(1)); }

long PatchServer::askCount(const std::string& path, const std::optional<std::string>& pathParam) const {
  httplib::Params params;
  // Only requestCount passes a path; connectionCount sends no query.
  if (pathParam) params.emplace("path", *pathParam);
  httplib::Client client(baseUrl_);
  if (options_.tls) client.set_ca_cert_path(testCa().caCert.c_str());
  auto res = client.Get(path, params, httplib::Headers{});
  // No response or any status other than 200 throws, and so does a body that std::stol cannot read
  // as a number.
  if (!res || res->status != 200) throw std::runtime_error("cannot read " + path + " of the patch server");
  return std::stol(res->body);
}

long PatchServer::requestCount(std::string_view path) const {
  return askCount("/__requests", std::string(path));
}

long PatchServer::connectionCount() const { return askCount("/__connections", std::nullopt); }

std::string PatchServer::fileId(std::string_view path) {
  // Each byte becomes two lowercase hex digits, high nibble first: "a/b" (0x61, 0x2f, 0x62) gives
  // "612f62"; an empty path gives an empty id.
  static const char* digits = "0123456789abcdef";
  std::string id;
  for (unsigned char c : path) {
    id.push_back(digits[c >> 4]);
    id.push_back(digits[c & 15]);
  }
  return id;
}

}  // namespace testsupport
