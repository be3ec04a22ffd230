// Choosing the server: the mirror list, the pings against real local servers and the choice
// from the samples.
#include "patcher/mirrors.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.hpp"
#include "support/patch_server.hpp"

namespace patcher {
namespace {

using namespace std::chrono_literals;
using testsupport::PatchServer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Used only by tests that need no network, where it is just a string to compare with and append;
// nothing is ever sent to it.
constexpr const char* kOfficial = "https://official.example";
// A loopback port where nothing listens: every request fails at once.
constexpr const char* kNobody = "http://127.0.0.1:9";

// Each case shows that the body is cut at every ';' with nothing trimmed. Empty pieces are kept,
// and the official URL is appended even when the body already names it. For example, ";;a" gives
// "", "", "a" and then the official URL.
TEST(MirrorList, IsTheAnswerCutAtEverySemicolonThenTheOfficialServer) {
  struct Case {
    const char* body;
    std::vector<std::string> list;
  };
  // Spaces around a URL and a trailing line break stay inside their piece; only the semicolon
  // separates.
  const Case cases[] = {
      {"a;b", {"a", "b", kOfficial}},
      {"", {"", kOfficial}},
      {"a;", {"a", "", kOfficial}},
      {";;a", {"", "", "a", kOfficial}},
      {" http://m.example ; x", {" http://m.example ", " x", kOfficial}},
      {"https://official.example;b", {kOfficial, "b", kOfficial}},
      {"http://m.example\n", {"http://m.example\n", kOfficial}},
  };
  for (const auto& c : cases) {
    // PrintToString quotes the body, so a failure on the empty body or on a body ending in a line
    // break can still be told apart in the trace.
    SCOPED_TRACE(::testing::PrintToString(c.body));
    EXPECT_EQ(splitMirrorList(c.body, kOfficial), c.list);
  }
}

// getMirrorsList gives the split list plus the base when the fetch works. On a failure it gives
// the base alone and logs exactly one line naming the stage that failed: no answer, a status other
// than 200, or a body that could not be read in full within the cap.
TEST(MirrorList, EveryFailureGivesTheOfficialServerAloneWithItsLine) {
  PatchServer server;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string base;
    std::vector<std::string> list;
    std::vector<std::string> log;
  };
  // One byte over kMirrorListLimit: refused when sent plain, and also when gzip shrinks it far
  // below the cap, because the cap counts decoded bytes.
  const std::string big(kMirrorListLimit + 1, 'm');
  // All cases share one server; each arrange runs after the reset in the loop, so it only needs to
  // set what differs.
  const Case cases[] = {
      {"two mirrors", [&] { server.setMirrors("http://a;http://b"); }, server.baseUrl(),
       {"http://a", "http://b", server.baseUrl()}, {}},
      {"no mirrors.txt: an empty body", [&] { std::filesystem::remove(server.root() / "mirrors.txt"); },
       server.baseUrl(), {"", server.baseUrl()}, {}},
      {"no answer", [] {}, kNobody, {kNobody}, {"Failed to retrieve list of available mirrors; using official server"}},
      {"unusable official URL", [] {}, "http://bad host", {"http://bad host"},
       {"Failed to retrieve list of available mirrors; using official server"}},
      {"status 500", [&] { server.setRule("/Mirror", {{"status", 500}, {"body", "a;b"}}); }, server.baseUrl(),
       {server.baseUrl()}, {"Non-okay status code when retrieving list of available mirrors; using official server"}},
      {"status 204", [&] { server.setRule("/Mirror", {{"status", 204}}); }, server.baseUrl(), {server.baseUrl()},
       {"Non-okay status code when retrieving list of available mirrors; using official server"}},
      {"body cut short", [&] { server.setMirrors("http://a;http://b"), server.setRule("/Mirror", {{"truncateAfter", 4}}); },
       server.baseUrl(), {server.baseUrl()}, {"Error when reading body of mirrors list; using official server"}},
      {"body over the cap", [&] { server.setMirrors(big); }, server.baseUrl(), {server.baseUrl()},
       {"Error when reading body of mirrors list; using official server"}},
      // Encoded unasked, as some servers do: decoded, and the cap counts the decoded bytes.
      {"gzip", [&] { server.setMirrors("http://a;http://b"), server.setRule("/Mirror", {{"encoding", "gzip"}}); },
       server.baseUrl(), {"http://a", "http://b", server.baseUrl()}, {}},
      {"deflate", [&] { server.setMirrors("http://a;http://b"), server.setRule("/Mirror", {{"encoding", "deflate"}}); },
       server.baseUrl(), {"http://a", "http://b", server.baseUrl()}, {}},
      {"corrupt gzip",
       [&] {
         // The status stays 200, so the corrupt encoding surfaces as a body-reading failure, not a
         // status failure.
         server.setMirrors("http://a;http://b");
         server.setRule("/Mirror", {{"encoding", "gzip"}, {"corruptEncoding", true}});
       },
       server.baseUrl(), {server.baseUrl()}, {"Error when reading body of mirrors list; using official server"}},
      {"gzip expanding over the cap", [&] { server.setMirrors(big), server.setRule("/Mirror", {{"encoding", "gzip"}}); },
       server.baseUrl(), {server.baseUrl()}, {"Error when reading body of mirrors list; using official server"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing rules and emptying mirrors.txt stops the previous case's rule or list from leaking
    // in. The "no mirrors.txt" case deletes the file after this reset, and its empty body still
    // splits into "" plus the base.
    server.clearRules();
    server.setMirrors("");
    c.arrange();
    // Captured after arrange, so only the lines logged by getMirrorsList are compared.
    platform::LogCapture log;
    EXPECT_EQ(getMirrorsList(platform::http::Client::defaultClient(), c.base), c.list);
    EXPECT_EQ(log.lines(), c.log);
  }
}

// Builds a sample set in which every ping took `each` ms except the last, which took `last`.
// samples(1, -1) therefore marks only the tenth ping as failed.
PingSamples samples(std::int64_t each, std::int64_t last) {
  PingSamples s;
  s.fill(each);
  s.back() = last;
  return s;
}

// The average is a truncated integer, so sums of 129 and 120 over ten pings both give 12 and the
// earlier list entry wins. A -1 in any sample excludes the entry. If no entry is left, the
// official URL is returned with one log line.
TEST(ChooseMirror, SmallestIntegerAverageWinsAndTheEarlierEntryOnATie) {
  struct Case {
    const char* name;
    std::vector<std::string> list;
    std::map<std::string, PingSamples> results;
    std::string chosen;
    bool noneLine = false;
  };
  const PingSamples sum129 = samples(12, 21);  // 9*12 + 21 = 129
  const PingSamples sum120 = samples(12, 12);
  // The shape pingMirror returns when its first ping fails: -1, then zeros for the pings never
  // made.
  const PingSamples failedFirst = {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Case cases[] = {
      {"sums 129 and 120 tie at 12: the earlier", {"a", "b", kOfficial},
       {{"a", sum129}, {"b", sum120}, {kOfficial, samples(50, 50)}}, "a"},
      {"sums 120 and 129 tie at 12: the earlier", {"b", "a", kOfficial},
       {{"a", sum129}, {"b", sum120}, {kOfficial, samples(50, 50)}}, "b"},
      {"the official server loses a tie", {"a", kOfficial}, {{"a", samples(7, 7)}, {kOfficial, samples(7, 7)}}, "a"},
      {"strictly smaller wins", {"a", "b", kOfficial},
       {{"a", samples(13, 13)}, {"b", sum129}, {kOfficial, samples(50, 50)}}, "b"},
      {"a failed tenth ping excludes the fastest", {"a", "b", kOfficial},
       {{"a", samples(1, -1)}, {"b", samples(40, 40)}, {kOfficial, samples(50, 50)}}, "b"},
      {"a failed first ping excludes", {"a", kOfficial}, {{"a", failedFirst}, {kOfficial, samples(90, 90)}}, kOfficial},
      {"nobody answered all ten", {"a", "", kOfficial},
       {{"a", samples(1, -1)}, {"", failedFirst}, {kOfficial, failedFirst}}, kOfficial, true},
      {"zero milliseconds is a valid average", {"a", kOfficial}, {{"a", samples(0, 0)}, {kOfficial, samples(1, 1)}}, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::LogCapture log;
    EXPECT_EQ(chooseMirror(c.list, c.results, kOfficial), c.chosen);
    // The fallback line appears only in the case where no entry has ten good samples; 0 ms counts
    // as good, only -1 fails.
    EXPECT_EQ(log.lines(), c.noneLine ? std::vector<std::string>{"No mirror responded to all pings; selecting official mirror by default"}
                                      : std::vector<std::string>{});
  }
}

// The ten requests go to Mirror/Ping one after another, and each sample is that request's
// duration. Each sample must be at least the server's 30 ms delay and stay below the 5000 ms
// bound.
TEST(PingMirror, TenPingsOneAfterAnotherWithTheirDurations) {
  PatchServer mirror;
  mirror.setRule("/Mirror/Ping", {{"delayMs", 30}});
  const platform::http::Client client(platform::http::ClientOptions{.requestTimeout = kPingTimeout});
  // The base ends in '/' here, yet the request count below shows every ping still reaches
  // /Mirror/Ping.
  PingSamples s = pingMirror(client, mirror.baseUrl() + "/");
  EXPECT_EQ(mirror.requestCount("/Mirror/Ping"), kPingsPerMirror);
  for (auto sample : s) {
    EXPECT_GE(sample, 30);
    EXPECT_LT(sample, 5000);
  }
}

// The first failure ends the run of pings. The five bases fail by a 500 status, by no listener, by
// being empty, by a line break and by not being a URL. Only the first reaches a server, hence the
// single request.
TEST(PingMirror, StopsAtTheFirstFailure) {
  PatchServer mirror;
  mirror.setRule("/Mirror/Ping", {{"status", 500}});
  const platform::http::Client client(platform::http::ClientOptions{.requestTimeout = kPingTimeout});
  struct Case {
    const char* name;
    std::string base;
  };
  const Case cases[] = {{"status 500", mirror.baseUrl()}, {"no answer", kNobody}, {"empty item", ""},
                        {"a line break in the URL", mirror.baseUrl() + "\n"}, {"not a URL", "mirror.example"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pingMirror(client, c.base), (PingSamples{-1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  }
  EXPECT_EQ(mirror.requestCount("/Mirror/Ping"), 1) << "only the status-500 server was reached, once";
}

// A 5.5 s delay outlasts kPingTimeout, so the very first sample is already -1.
TEST(PingMirror, AnAnswerLaterThanFiveSecondsFails) {
  PatchServer mirror;
  mirror.setRule("/Mirror/Ping", {{"delayMs", 5500}});
  const platform::http::Client client(platform::http::ClientOptions{.requestTimeout = kPingTimeout});
  EXPECT_EQ(pingMirror(client, mirror.baseUrl())[0], -1);
}

// The fast mirror has no delay and sits in the middle of the list, yet still wins. Every server is
// pinged all ten times, losers included.
TEST(AutoselectMirror, ASlowMirrorLosesToAFastOneWhateverTheOrder) {
  PatchServer slow, fast, official;
  slow.setRule("/Mirror/Ping", {{"delayMs", 60}});
  official.setRule("/Mirror/Ping", {{"delayMs", 60}});
  platform::LogCapture log;
  EXPECT_EQ(autoselectMirror({slow.baseUrl(), fast.baseUrl(), official.baseUrl()}, official.baseUrl()), fast.baseUrl());
  for (const auto* server : {&slow, &fast, &official}) EXPECT_EQ(server->requestCount("/Mirror/Ping"), 10);
  EXPECT_THAT(log.lines(), IsEmpty());
}

// With one entry there is nothing to compare, so it is returned at once and the server sees no
// ping.
TEST(AutoselectMirror, AOneEntryListIsReturnedWithoutAPing) {
  PatchServer official;
  platform::LogCapture log;
  EXPECT_EQ(autoselectMirror({official.baseUrl()}, official.baseUrl()), official.baseUrl());
  EXPECT_EQ(official.requestCount("/Mirror/Ping"), 0);
  EXPECT_THAT(log.lines(), IsEmpty());
}

// The mirror is the fastest until its tenth ping, which fails.
TEST(AutoselectMirror, AMirrorWhoseTenthPingFailsIsNeverChosen) {
  PatchServer mirror;
  // Requests one to nine succeed and the tenth gets 503. The official entry is kNobody, so no
  // entry has ten good samples and the fallback returns kNobody with its log line.
  mirror.setRule("/Mirror/Ping", {{"status", 503}, {"fromRequest", 10}});
  platform::LogCapture log;
  EXPECT_EQ(autoselectMirror({mirror.baseUrl(), kNobody}, kNobody), kNobody);
  EXPECT_EQ(mirror.requestCount("/Mirror/Ping"), 10);
  EXPECT_THAT(log.lines(), ElementsAre("No mirror responded to all pings; selecting official mirror by default"));
}

// Even entries are empty and odd ones point at kNobody with distinct paths, so every failure is
// immediate and the run ends. The official server is the only entry with ten good samples, and is
// pinged exactly ten times.
TEST(AutoselectMirror, TenThousandEntriesFinishAndChoose) {
  PatchServer official;
  std::vector<std::string> list;
  for (int i = 0; i < 10000; ++i) list.push_back(i % 2 ? std::string(kNobody) + "/m" + std::to_string(i) : "");
  list.push_back(official.baseUrl());
  EXPECT_EQ(autoselectMirror(list, official.baseUrl()), official.baseUrl());
  EXPECT_EQ(official.requestCount("/Mirror/Ping"), 10);
}

}  // namespace
}  // namespace patcher
