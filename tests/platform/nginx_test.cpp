// The HTTP client against nginx from Debian, set up as server operators set it up: what real
// hosts do about compression, closed connections and redirects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <set>
#include <sstream>

#include "platform/http.hpp"
#include "support/nginx.hpp"

using platform::http::Client;
using platform::http::readAll;
using testsupport::Nginx;

namespace {

#define SKIP_WITHOUT_NGINX() \
  if (!Nginx::available()) GTEST_SKIP() << "nginx is not installed (scripts/install-deps installs it)"

// Compressible, but not trivially: words in a random order.
std::string text(std::size_t size) {
  static const char* words[] = {"vorlith ", "patch ", "mirror ", "release ", "file ", "server "};
  std::mt19937 gen(7);
  std::string out;
  while (out.size() < size) out += words[gen() % 6];
  out.resize(size);
  return out;
}

struct LogLine {
  std::string uri;
  int status = 0;
  long bytesSent = 0;
  long connection = 0;
  std::string acceptEncoding;
};

// The access log once it holds `count` lines: nginx writes a line when it has finished a
// request, which may be just after the client has the whole answer.
std::vector<LogLine> accessLog(const Nginx& nginx, std::size_t count) {
  std::string log;
  for (int i = 0; i < 500; ++i) {
    log = nginx.accessLog();
    if (static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')) >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<LogLine> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    LogLine l;
    fields >> l.uri >> l.status >> l.bytesSent >> l.connection >> l.acceptEncoding;
    out.push_back(l);
  }
  return out;
}

std::string fetch(const std::string& url) {
  auto response = Client::defaultClient().get(url);
  if (!response) return "failed: " + response.error().text();
  if (response->status != 200) return "status " + std::to_string(response->status);
  auto body = readAll(*response->body);
  return body ? *body : "failed: " + body.error().text();
}

// gzip on for every type: the client asks for no encoding, so nginx sends the file as it is.
TEST(Nginx, OnTheFlyCompressionIsNotAskedFor) {
  SKIP_WITHOUT_NGINX();
  Nginx nginx("gzip on; gzip_types application/octet-stream application/json; gzip_min_length 0;");
  const std::string content = text(1 << 20);
  nginx.write("data.bin", content);
  for (bool tls : {false, true}) EXPECT_TRUE(fetch(nginx.url(tls, "/data.bin")) == content) << tls;
  auto lines = accessLog(nginx, 2);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.acceptEncoding, "\"identity\"");
    EXPECT_GT(line.bytesSent, 1 << 20);
  }
}

// gzip_static always: precompressed files, sent gzip-encoded whatever was asked (a CDN habit).
TEST(Nginx, PrecompressedFilesArriveDecoded) {
  SKIP_WITHOUT_NGINX();
  Nginx nginx("location /static/ { gzip_static always; }");
  const std::string content = text(3 << 20);
  const auto file = nginx.write("static/VORLITH.exe", content);
  ASSERT_EQ(std::system(("gzip -9 '" + file.string() + "'").c_str()), 0);  // leaves only the .gz
  for (bool tls : {false, true}) EXPECT_TRUE(fetch(nginx.url(tls, "/static/VORLITH.exe")) == content) << tls;
  auto lines = accessLog(nginx, 2);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_LT(line.bytesSent, 1 << 20) << "sent compressed";
}

// keepalive_timeout 0 closes every connection, keepalive_requests 5 every fifth request.
TEST(Nginx, ServersThatCloseConnectionsAreServed) {
  SKIP_WITHOUT_NGINX();
  for (const char* setting : {"keepalive_timeout 0;", "keepalive_requests 5;"}) {
    SCOPED_TRACE(setting);
    Nginx nginx(setting);
    nginx.write("ping.txt", "pong");
    for (int i = 0; i < 12; ++i) ASSERT_EQ(fetch(nginx.url(true, "/ping.txt")), "pong") << i;
    std::set<long> connections;
    auto lines = accessLog(nginx, 12);
    ASSERT_EQ(lines.size(), 12u);
    for (const auto& line : lines) connections.insert(line.connection);
    EXPECT_EQ(connections.size(), std::string_view(setting).starts_with("keepalive_timeout") ? 12u : 3u);
  }
}

// Files answered with a redirect to another host ("a CDN"): followed within https, refused from
// https to http, with a text that says so.
TEST(Nginx, RedirectsStayEncrypted) {
  SKIP_WITHOUT_NGINX();
  Nginx nginx("location = /toPlain { return 302 $PLAIN/ping.txt; }\n"
              "location = /toTls { return 302 $TLS/ping.txt; }");
  nginx.write("ping.txt", "pong");
  EXPECT_EQ(fetch(nginx.url(true, "/toTls")), "pong");
  EXPECT_EQ(fetch(nginx.url(false, "/toTls")), "pong");
  EXPECT_EQ(fetch(nginx.url(false, "/toPlain")), "pong");
  EXPECT_EQ(fetch(nginx.url(true, "/toPlain")), "failed: GET " + nginx.url(true, "/toPlain") +
                                                    ": redirect from https to http refused: " +
                                                    nginx.url(false, "/ping.txt"));
}

}  // namespace
