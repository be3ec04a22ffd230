// Decoding a large release manifest, one whose strings all need U+FFFD repairs, and one that is
// nothing but empty file records up to the largest body a manifest may have (it must fail at
// the record limit, quickly and without holding more than the limit's records).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "shared/decode.hpp"

namespace {

std::string manifest(int files, std::string_view nameSuffix) {
  std::string body = R"({"patchVersion":"1.2.3","fileDetails":[)";
  for (int i = 0; i < files; ++i) {
    if (i) body += ',';
    body += R"({"id":")" + std::to_string(i) + R"(","fileName":"file)" + std::to_string(i) + std::string(nameSuffix) +
            R"(.pak","path":"data/sub","checkSum":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)"
            R"("fileSize":123456789,"lastUpdateDate":"2024-05-01T12:00:00Z","extra":{"x":[1,2,3]}})";
  }
  return body + "]}";
}

void decodeManifest(benchmark::State& state, std::string_view suffix) {
  const std::string body = manifest(static_cast<int>(state.range(0)), suffix);
  for (auto _ : state) {
    auto version = shared::decodeVersion(body);
    if (!version) state.SkipWithError(version.error().text().c_str());
    benchmark::DoNotOptimize(version);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

void BM_DecodeManifest(benchmark::State& state) { decodeManifest(state, ""); }
void BM_DecodeManifestInvalidUtf8(benchmark::State& state) { decodeManifest(state, "\xff\xe2\x82"); }

void BM_DecodeEmptyRecords(benchmark::State& state) {
  std::string body = R"({"patchVersion":"1.2.3","fileDetails":[{})";
  while (body.size() < (std::size_t{64} << 20) - 16) body += ",{}";
  body += "]}";
  for (auto _ : state) {
    auto version = shared::decodeVersion(body);
    if (version) state.SkipWithError("decoded a manifest of more records than the limit");
    benchmark::DoNotOptimize(version);
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
  state.counters["body_MiB"] = static_cast<double>(body.size()) / 1048576;
}

}  // namespace

BENCHMARK(BM_DecodeManifest)->Arg(10000);
BENCHMARK(BM_DecodeManifestInvalidUtf8)->Arg(10000);
BENCHMARK(BM_DecodeEmptyRecords)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
