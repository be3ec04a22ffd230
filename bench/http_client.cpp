// The HTTP client against `curl`, both fetching from the same local patch server: body
// throughput of a 512 MiB file read in 128 KiB pieces (against `curl -o /dev/null`), and 1,000
// small requests in a row from one thread, as a patch of many small files or a ping task sends
// them, over HTTP and HTTPS (against one `curl` run given the 1,000 URLs): requests per second,
// the time of one, and how many connections the server saw.
// Run by hand: build/bench/bench_http_client
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "bench_support.hpp"
#include "platform/http.hpp"
#include "support/patch_server.hpp"
#include "support/test_ca.hpp"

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
  std::printf("%s\n", ok ? "targets met" : "TARGETS MISSED");
  return ok ? 0 : 1;
}
