// The HTTP client against `curl`, both fetching from the same local patch server: body
// throughput of a 512 MiB file read in 128 KiB pieces (against `curl -o /dev/null`), and 1,000
// small requests in a row from one thread, as a patch of many small files or a ping task sends
// them, over HTTP and HTTPS (against one `curl` run given the 1,000 URLs): requests per second,
// the time of one, and how many connections the server saw. Then 200 HTTPS requests in a row,
// each on a new connection (the server closes every one), trusting a bundle as large as the
// system's against trusting the test authority alone: a new connection should cost a handshake,
// not a read of the store (ratio line `RATIO new-connection`, target at most 1.3); libcurl left
// to read the store itself is shown for comparison. Last, what asking for compression would cost:
// a 256 MiB game file from nginx compressing on the fly (gzip on for application/octet-stream),
// fetched by curl with and without asking.
// Run by hand: build/bench/bench_http_client
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "bench_support.hpp"
#include "platform/http.hpp"
#include "support/nginx.hpp"
#include "support/patch_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace {

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Adds the seconds of `n` requests in a row, each on a new connection, to `times`.
void timeNewConnections(const std::string& url, int n, std::vector<double>& times) {
  for (int i = 0; i < n; ++i) {
    times.push_back(bench::bestSeconds(1, [&] {
      auto response = platform::http::Client::defaultClient().get(url);
      if (!response || response->status != 200 || !platform::http::readAll(*response->body)) std::exit(1);
    }));
  }
}

// The same with a bare libcurl handle trusting `bundle` and keeping its default folder, as the
// client did before it loaded the store itself.
double libcurlAloneMedian(const std::string& url, const std::string& bundle, int n) {
  std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_CAINFO, bundle.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, +[](char*, std::size_t s, std::size_t c, void*) { return s * c; });
  std::vector<double> times;
  for (int i = 0; i < n; ++i)
    times.push_back(bench::bestSeconds(1, [&] {
      if (curl_easy_perform(easy.get()) != CURLE_OK) std::exit(1);
    }));
  return median(std::move(times));
}

}  // namespace

int main() {
  constexpr std::size_t kSize = std::size_t{512} << 20;
  constexpr std::size_t kPiece = 128 * 1024;
  testsupport::PatchServer server;
  {
    std::filesystem::create_directories(server.root() / "releases" / "bench");
    std::ofstream out(server.root() / "releases" / "bench" / "big.bin", std::ios::binary);
    std::vector<std::uint64_t> words(kPiece / 8);
    bench::Filler filler;
    for (std::size_t done = 0; done < kSize; done += kPiece) {
      filler.fill(words);
      out.write(reinterpret_cast<const char*>(words.data()), kPiece);
    }
  }
  const std::string url = server.url("/Patches/bench/" + testsupport::PatchServer::fileId("big.bin"));
  const auto& client = platform::http::Client::defaultClient();

  std::vector<std::byte> buffer(kPiece);
  std::size_t shortPieces = 0;
  double ours = bench::bestSeconds(3, [&] {
    auto response = client.get(url);
    if (!response || response->status != 200) std::exit(1);
    std::size_t total = 0;
    for (;;) {
      auto r = response->body->read(buffer);
      total += r.n;
      if (r.n < kPiece && !r.end) ++shortPieces;
      if (r.error) std::exit(1);
      if (r.end) break;
    }
    if (total != kSize) std::exit(1);
  });
  double curl = bench::bestSeconds(3, [&] { bench::run("curl -s -o /dev/null '" + url + "'"); });

  struct InARow {
    double perSecond, median, p99, curlPerSecond;
    long connections;
  };
  // The first request opens the connection; the rest should find it open.
  auto inARow = [&](bool tls) {
    constexpr int kRequests = 1000;
    testsupport::PatchServer small(testsupport::PatchServerOptions{.tls = tls});
    const std::string ping = small.url("/Mirror/Ping");
    std::vector<double> times;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequests; ++i) {
      times.push_back(bench::bestSeconds(1, [&] {
        auto response = client.get(ping);
        if (!response || response->status != 200 || !platform::http::readAll(*response->body)) std::exit(1);
      }));
    }
    std::chrono::duration<double> all = std::chrono::steady_clock::now() - start;
    long connections = small.connectionCount();
    std::sort(times.begin(), times.end());
    std::string urls;
    for (int i = 0; i < kRequests; ++i) urls += " '" + ping + "'";
    std::string ca = tls ? " --cacert '" + testsupport::testCa().caCert.string() + "'" : "";
    double curlAll = bench::bestSeconds(1, [&] { bench::run("curl -s" + ca + urls + " >/dev/null"); });
    return InARow{kRequests / all.count(), times[times.size() / 2], times[times.size() * 99 / 100],
                  kRequests / curlAll, connections};
  };
  InARow http = inARow(false), https = inARow(true);

  std::printf("body:  ours %.2f GiB/s, curl -o /dev/null %.2f GiB/s, ratio %.2f; pieces short of 128 KiB "
              "before the end: %zu\n",
              bench::gib(kSize) / ours, bench::gib(kSize) / curl, curl / ours, shortPieces);
  for (auto [name, r] : {std::pair{"HTTP ", http}, std::pair{"HTTPS", https}}) {
    std::printf("%s 1000 small requests in a row: %.0f per second (curl %.0f), median %.0f us, 99th percentile "
                "%.0f us, %ld connection(s)\n",
                name, r.perSecond, r.curlPerSecond, r.median * 1e6, r.p99 * 1e6, r.connections);
  }
  // Targets: within 15 % of curl's own rate, every piece whole, a small request well under 1 ms,
  // and one connection for all of them.
  bool ok = ours <= curl * 1.15 && shortPieces == 0 && http.median < 1e-3 && https.median < 1e-3 &&
            http.connections == 1 && https.connections == 1;

  // New connections: the system's bundle with the test authority added, in a file of its own.
  constexpr int kNew = 200;
  testsupport::PatchServer closing(testsupport::PatchServerOptions{.tls = true});
  closing.setRule("/Mirror/Ping", {{"close", true}});
  const std::string ping = closing.url("/Mirror/Ping");
  testsupport::TempDir dir;
  std::string system = bench::output("curl-config --ca");
  while (!system.empty() && std::isspace(static_cast<unsigned char>(system.back()))) system.pop_back();
  const auto big = dir.write("system-and-test.pem", testsupport::readFile(system) +
                                                        testsupport::readFile(testsupport::testCa().caCert));
  // In alternating blocks, so that a change in the machine's load falls on both alike.
  std::vector<double> largeTimes, oneTimes;
  for (int block = 0; block < 4; ++block) {
    platform::http::setCaBundleForTesting(big.string());
    timeNewConnections(ping, kNew / 4, largeTimes);
    platform::http::setCaBundleForTesting(testsupport::testCa().caCert.string());
    timeNewConnections(ping, kNew / 4, oneTimes);
  }
  const double large = median(largeTimes), one = median(oneTimes);
  const double alone = libcurlAloneMedian(ping, big.string(), 40);
  const long made = closing.connectionCount();
  std::printf("HTTPS %d requests each on a new connection (%ld connections): median %.2f ms trusting %s (%zu KiB), "
              "%.2f ms trusting one certificate; libcurl reading the store itself: %.2f ms\n",
              kNew, made, large * 1e3, system.c_str(), static_cast<std::size_t>(std::filesystem::file_size(big) / 1024),
              one * 1e3, alone * 1e3);
  std::printf("RATIO new-connection %.2f (large store / one certificate; target at most 1.3)\n", large / one);
  ok = ok && large / one <= 1.3;

  if (testsupport::Nginx::available()) {
    testsupport::Nginx nginx("gzip on; gzip_types application/octet-stream; gzip_min_length 0;");
    constexpr std::size_t kGame = std::size_t{256} << 20;
    {
      std::ofstream out(nginx.root() / "game.bin", std::ios::binary);
      std::vector<std::uint64_t> words(kPiece / 8);
      bench::Filler filler;
      for (std::size_t done = 0; done < kGame; done += kPiece) {
        filler.fill(words);
        out.write(reinterpret_cast<const char*>(words.data()), kPiece);
      }
    }
    const std::string game = nginx.url(false, "/game.bin");
    double plainGame = bench::bestSeconds(2, [&] { bench::run("curl -s -o /dev/null '" + game + "'"); });
    double askedGame = bench::bestSeconds(2, [&] { bench::run("curl -s --compressed -o /dev/null '" + game + "'"); });
    std::printf("256 MiB incompressible file from nginx with gzip on: %.2f s not asking for compression, %.2f s "
                "asking (%.1fx)\n",
                plainGame, askedGame, askedGame / plainGame);
  }
  std::printf("%s\n", ok ? "targets met" : "TARGETS MISSED");
  return ok ? 0 : 1;
}
