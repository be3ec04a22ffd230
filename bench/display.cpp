// The byte bar asks for its text on every refresh, and a download refreshes it after every
// piece written: humanizeBytes and the translated format run that often.
#include <benchmark/benchmark.h>

#include "patcher/display.hpp"
#include "patcher/translations.hpp"
#include "platform/number_printer.hpp"

namespace {

void HumanizeBytes(benchmark::State& state) {
  platform::NumberPrinter english("en");
  double bytes = 1000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(patcher::humanizeBytes(bytes, english));
    bytes = bytes * 1.37 + 1;
    if (bytes > 1e12) bytes = 1000;
  }
}
BENCHMARK(HumanizeBytes);

void ByteBarText(benchmark::State& state) {
  patcher::loadTranslations({});
  double value = 0, maximum = 64 << 20;
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::trf("PatchBytesProgress", patcher::humanizeBytes(value),
                                           patcher::humanizeBytes(maximum), value / maximum * 100));
    value += 128 << 10;
    if (value > maximum) value = 0;
  }
}
BENCHMARK(ByteBarText);

void TranslationLookup(benchmark::State& state) {
  patcher::loadTranslations({});
  for (auto _ : state) benchmark::DoNotOptimize(platform::tr("PatchBytesProgress"));
}
BENCHMARK(TranslationLookup);

void TrimLongPath(benchmark::State& state) {
  std::string path = "/home/player/.local/share/Steam/steamapps/common/Vorlith/Ünïcödé/" + std::string(200, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(patcher::trimString(path));
}
BENCHMARK(TrimLongPath);

}  // namespace

BENCHMARK_MAIN();
