// The HTTP client against `curl`, both fetching from the same local patch server: body
// throughput of a 512 MiB file read in 128 KiB pieces (against `curl -o /dev/null`), and the
// time of one small request on a reused connection, as the mirror pings send them.
// Run by hand: build/bench/bench_http_client
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "bench_support.hpp"
#include "platform/http.hpp"
#include "support/patch_server.hpp"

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

  // Small requests: the first opens the connection, the rest reuse it.
  const std::string ping = server.url("/Mirror/Ping");
  std::vector<double> times;
  for (int i = 0; i < 1000; ++i) {
    double t = bench::bestSeconds(1, [&] {
      auto response = client.get(ping);
      if (!response || response->status != 200) std::exit(1);
    });
    if (i > 0) times.push_back(t);
  }
  std::sort(times.begin(), times.end());
  double median = times[times.size() / 2], p99 = times[times.size() * 99 / 100];

  std::printf("body:  ours %.2f GiB/s, curl -o /dev/null %.2f GiB/s, ratio %.2f; pieces short of 128 KiB "
              "before the end: %zu\n",
              bench::gib(kSize) / ours, bench::gib(kSize) / curl, curl / ours, shortPieces);
  std::printf("small request on a reused connection: median %.0f us, 99th percentile %.0f us\n", median * 1e6,
              p99 * 1e6);
  // Targets: within 15 % of curl's own rate, every piece whole, and a ping well under 1 ms.
  bool ok = ours <= curl * 1.15 && shortPieces == 0 && median < 1e-3;
  std::printf("%s\n", ok ? "targets met" : "TARGETS MISSED");
  return ok ? 0 : 1;
}
