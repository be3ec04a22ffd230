/*
 * Runs a private nginx on two loopback ports for a test and stops it again. The constructor picks
 * two free ports, writes a configuration into the object's TempDir that keeps every file nginx
 * writes (pid, logs, temporary bodies) inside that folder, spawns the binary, and polls until both
 * ports accept connections, trying again with new ports up to five times. pid_ stays -1 until a
 * start succeeds; stop() kills and reaps whatever pid_ names and resets it, so the retry loop and
 * the destructor share it. Tests put content below root_ through write(), which replaces each file
 * whole.
 */
#include "support/nginx.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/test_ca.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace testsupport {
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

// A port free at the moment of asking; nginx may still lose it to another process, which the
// caller meets as a failed start and retries.
int freePort() {
  // Binding to port 0 lets the kernel choose; getsockname reads the choice back, and closing the
  // socket frees the port for nginx.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  // A failed bind or getsockname leaves port at -1, which is reported here.
  if (port <= 0) throw std::runtime_error("no free port");
  return port;
}

// A connect succeeds only once something listens on the port, so this tells a started server from
// one still starting.
bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

void replaceAll(std::string& text, std::string_view from, const std::string& to) {
  // The next search starts after the inserted text, so a replacement that itself contains `from`
  // is not scanned again and the loop cannot run forever.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

bool Nginx::available() { return ::access(kNginx, X_OK) == 0; }

Nginx::Nginx(std::string_view serverConfig) {
  root_ = dir_.path() / "root";
  fs::create_directories(root_);
  fs::create_directories(dir_.path() / "temp");
  const TestCa& ca = testCa();
  // Done before nginx starts, so clients of platform::http accept the TLS server's certificate
  // from the first request.
  trustTestCa();
  // pid_ is still -1 after a failed attempt, so the loop ends on the first success or after five
  // tries.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    const int plain = freePort(), tls = freePort();
    plainBase_ = "http://127.0.0.1:" + std::to_string(plain);
    tlsBase_ = "https://127.0.0.1:" + std::to_string(tls);
    std::string extra(serverConfig);
    replaceAll(extra, "$PLAIN", plainBase_);
    replaceAll(extra, "$TLS", tlsBase_);
    const std::string d = dir_.path().string();
    // With daemon and master_process off, the spawned process is the server itself, so pid_ is
    // what serves and what stop() must kill.
    std::string config = "daemon off;\nmaster_process off;\npid " + d + "/nginx.pid;\nerror_log " + d +
                         "/error.log;\nevents { worker_connections 256; }\nhttp {\n"
                         "  types { application/octet-stream bin; application/json json; text/plain txt; }\n"
                         "  default_type application/octet-stream;\n"
                         "  log_format t '$uri $status $bytes_sent $connection \"$http_accept_encoding\"';\n"
                         "  access_log " + d + "/access.log t;\n";
    // Every temporary path points into the private folder, so nginx needs no write access to
    // system folders.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      config += std::string("  ") + temp + "_temp_path " + d + "/temp/" + temp + ";\n";
    config += "  server { listen 127.0.0.1:" + std::to_string(plain) + "; root " + root_.string() + ";\n" + extra +
              "\n  }\n  server { listen 127.0.0.1:" + std::to_string(tls) + " ssl; root " + root_.string() +
              ";\n    ssl_certificate " + ca.serverCert.string() + ";\n    ssl_certificate_key " +
              ca.serverKey.string() + ";\n" + extra + "\n  }\n}\n";
    dir_.write("nginx.conf", config);

    // -p sets the prefix and -e the early error log, so even errors before the configuration is
    // read land in this folder.
    std::vector<std::string> args = {kNginx, "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, kNginx, nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start nginx");
    pid_ = pid;
    // Up to 1000 polls of 10 ms, about ten seconds per attempt.
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      // A reaped child has exited, so waiting longer is pointless; pid_ = -1 also makes the stop()
      // below do nothing.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;  // lost a port, or a bad configuration: error.log says which
        break;
      }
      if (accepts(plain) && accepts(tls)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Kills and reaps nginx when it never accepted on both ports, leaving pid_ at -1 for the next
    // attempt.
    stop();
  }
  std::string log;
  // The log may not exist if nginx never ran; the error is thrown either way, with whatever text
  // could be read.
  try {
    log = dir_.read("error.log");
  } catch (...) {
  }
  throw std::runtime_error("nginx did not start: " + log);
}

Nginx::~Nginx() { stop(); }

void Nginx::stop() {
  // A second call, or a call after a failed start, finds pid_ at -1 and does nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  // Retrying on EINTR makes sure the child is reaped and leaves no zombie behind.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

fs::path Nginx::write(std::string_view relative, std::string_view content) const {
  fs::path path = root_ / relative;
  // Written whole through a temporary name, so nginx never serves a half-written file.
  writeFileAtomically(path, content);
  return path;
}

// An unreadable log is reported as empty rather than thrown.
std::string Nginx::accessLog() const {
  try {
    return dir_.read("access.log");
  } catch (...) {
    return "";
  }
}

}  // namespace testsupport
