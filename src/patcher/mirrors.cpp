// Which server the patcher downloads from: the mirror list, the pings, the automatic choice and
// the player's choice in the server select.
#include "patcher/mirrors.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>

#include "build_settings.hpp"
#include "patcher/app_state.hpp"
#include "patcher/task.hpp"
#include "platform/log.hpp"

namespace patcher {

std::vector<std::string> splitMirrorList(std::string_view body, std::string_view officialBaseUrl) {
  std::vector<std::string> list;
  for (std::size_t start = 0;;) {
    std::size_t end = body.find(';', start);
    list.emplace_back(body.substr(start, end - start));  // the last item runs to the end
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  list.emplace_back(officialBaseUrl);
  return list;
}

std::vector<std::string> getMirrorsList(const platform::http::Client& client, std::string_view officialBaseUrl) {
  auto body = platform::http::fetch(client, officialBaseUrl, {"/Mirror"}, kMirrorListLimit);
  if (body) return splitMirrorList(*body, officialBaseUrl);
  switch (body.error().kind()) {
    case platform::ErrorKind::badStatus:
      platform::logLine("Non-okay status code when retrieving list of available mirrors; using official server");
      break;
    case platform::ErrorKind::unreadableBody:
      platform::logLine("Error when reading body of mirrors list; using official server");
      break;
    default:
      platform::logLine("Failed to retrieve list of available mirrors; using official server");
  }
  return {std::string(officialBaseUrl)};
}

PingSamples pingMirror(const platform::http::Client& pingClient, std::string_view baseUrl) {
  PingSamples samples{};
  for (int i = 0; i < kPingsPerMirror; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto response = platform::http::open(pingClient, baseUrl, {"/Mirror/Ping"});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!response) {
      samples[i] = -1;
      break;
    }
    response->body.reset();  // closed unread: only the time to the answer counts
    samples[i] = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    std::this_thread::sleep_for(kPauseAfterPing);
  }
  return samples;
}

std::string chooseMirror(const std::vector<std::string>& list, const std::map<std::string, PingSamples>& results,
                         std::string_view officialBaseUrl) {
  std::int64_t bestAverage = std::numeric_limits<std::int64_t>::max();
  std::string chosen;
  for (const auto& entry : list) {
    auto found = results.find(entry);
    if (found == results.end()) continue;
    std::int64_t sum = 0;
    bool failed = false;
    for (std::int64_t sample : found->second) {
      if (sample == -1) failed = true;
      sum += sample;
    }
    if (failed) continue;
    if (std::int64_t average = sum / kPingsPerMirror; average < bestAverage) {
      bestAverage = average;
      chosen = entry;
    }
  }
  if (chosen.empty()) {
    platform::logLine("No mirror responded to all pings; selecting official mirror by default");
    return std::string(officialBaseUrl);
  }
  return chosen;
}

std::string autoselectMirror(const std::vector<std::string>& list, std::string_view officialBaseUrl) {
  if (list.size() == 1) return list.front();

  const platform::http::Client pingClient(platform::http::ClientOptions{.requestTimeout = kPingTimeout});
  std::mutex mutex;
  std::map<std::string, PingSamples> results;
  std::atomic<std::size_t> next{0};
  {
    // Each worker takes the next entry in list order until none is left, so at most the cap of
    // entries is pinged at once. Leaving the block waits for all of them.
    std::vector<std::jthread> workers;
    const std::size_t count = std::min(list.size(), kMaxConcurrentPings);
    workers.reserve(count);
    for (std::size_t w = 0; w < count; ++w) {
      workers.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < list.size();) {
          PingSamples samples = pingMirror(pingClient, list[i]);
          std::lock_guard lock(mutex);
          results[list[i]] = samples;
        }
      });
    }
  }
  return chooseMirror(list, results, officialBaseUrl);
}

void AppState::populateAndChooseMirror() {
  const std::string official = buildSettings().officialBaseUrl;
  std::vector<std::string> list = getMirrorsList(platform::http::Client::defaultClient(), official);
  app.post([this, list] {
    mirrorSelectList->setOptions(list);
    mirrorSelectList->refresh();
  });
  platform::logLine("Retrieved list of mirrors; autoselecting");
  std::string chosen = autoselectMirror(list, official);

  // Set only while still empty, in one step with the change handler's store: a server that the
  // player chose first is never overwritten.
  if (!selectedMirror.storeIfEqual("", chosen)) {
    platform::logLine("Avoiding autoselection because one has been manually selected");
    app.post([this] { enablePatchButtonIfReady(); });
    return;
  }
  platform::logLine("Automatically selected mirror " + chosen);
  // Reads the field when it runs: a server that the player picked since is selected again.
  app.post([this] { mirrorSelectList->setSelected(selectedMirror.load()); });
  app.post([this] { enablePatchButtonIfReady(); });
}

void AppState::onMirrorSelected(const std::string& baseUrl) {
  platform::logLine("Selected mirror " + baseUrl);
  selectedMirror.store(baseUrl);
  startTask([this] { populateVersionsList(); });
  app.post([this] { enablePatchButtonIfReady(); });
}

}  // namespace patcher
