#pragma once
// A real web server for tests whose outcome depends on what real hosts do: nginx from Debian,
// started on loopback with a private configuration, one plain and one TLS port (the test
// authority's certificate), both serving root(); stopped and reaped when the object goes.
//
//   if (!testsupport::Nginx::available()) GTEST_SKIP() << "nginx is not installed";
//   testsupport::Nginx nginx("gzip on; gzip_types application/octet-stream;");
//   nginx.write("big.bin", bytes);
//   auto url = nginx.url(/*tls=*/true, "/big.bin");
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

namespace testsupport {

class Nginx {
 public:
  // /usr/sbin/nginx exists (CI installs it; a developer's machine may not have it).
  static bool available();

  // `serverConfig` goes into both server blocks; "$PLAIN" and "$TLS" in it stand for the base
  // URLs of the two servers. Throws when nginx does not start.
  explicit Nginx(std::string_view serverConfig);
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path write(std::string_view relative, std::string_view content) const;
  std::string url(bool tls, std::string_view path) const { return (tls ? tlsBase_ : plainBase_) + std::string(path); }
  // The access log: one line per request, "<uri> <status> <bytes sent> <connection serial>
  // <Accept-Encoding asked>".
  std::string accessLog() const;

 private:
  void stop();

  TempDir dir_;
  std::filesystem::path root_;
  pid_t pid_ = -1;
  std::string plainBase_, tlsBase_;
};

}  // namespace testsupport
