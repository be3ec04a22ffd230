#include "patcher/manifest.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/http.hpp"
#include "platform/log.hpp"
#include "support/patch_server.hpp"

namespace patcher {
namespace {

using shared::FileDetails;
using shared::Version;
using testsupport::PatchServer;

constexpr std::string_view kManifest = R"({"patchVersion":"2.0.0","fileDetails":[
  {"id":"exe","fileName":"VORLITH.exe","path":"","checkSum":"aa","fileSize":3,"lastUpdateDate":"2024-01-01"},
  {"id":"pak","fileName":"a.pak","path":"data","checkSum":"bb","fileSize":-1,"lastUpdateDate":""}]})";

const Version kDecoded{
    .PatchVersion = "2.0.0",
    .FileDetails = {
        FileDetails{.Id = "exe", .FileName = "VORLITH.exe", .Path = "", .CheckSum = "aa", .FileSize = 3,
                    .LastUpdateDate = "2024-01-01"},
        FileDetails{.Id = "pak", .FileName = "a.pak", .Path = "data", .CheckSum = "bb", .FileSize = -1,
                    .LastUpdateDate = ""},
    }};

// The official server is the local patch server, over HTTP or HTTPS.
class FetchVersion : public ::testing::TestWithParam<bool> {
 protected:
  FetchVersion() : server(testsupport::PatchServerOptions{.tls = GetParam()}), base_(server.baseUrl()) {}

  void useBaseUrl(std::string url) { base_ = std::move(url); }

  // The manifest, or none on any failure, as the manifest fetch task takes it.
  std::optional<Version> fetchVersion(std::string_view versionString) const {
    auto version = patcher::fetchVersion(platform::http::Client::defaultClient(), base_, versionString);
    if (!version) return std::nullopt;
    return std::move(*version);
  }

  PatchServer server;

 private:
  std::string base_;
};

INSTANTIATE_TEST_SUITE_P(Transports, FetchVersion, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

TEST_P(FetchVersion, DecodesTheManifestFromTheOfficialServer) {
  platform::LogCapture log;
  server.setManifest("2.0.0", kManifest);
  EXPECT_EQ(fetchVersion("2.0.0"), kDecoded);
  EXPECT_EQ(server.requestCount("/Patches/2.0.0"), 1);
  EXPECT_EQ(log.text(), "");
}

TEST_P(FetchVersion, DecodesAGeneratedManifest) {
  server.addRelease("1.0.0", {{"VORLITH.exe", "MZ"}, {"data/a.pak", "abc"}});
  auto version = fetchVersion("1.0.0");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->PatchVersion, "1.0.0");
  ASSERT_EQ(version->FileDetails.size(), 2u);
  // The server lists files in byte order of their paths.
  EXPECT_EQ(version->FileDetails[0].FileName, "VORLITH.exe");
  EXPECT_EQ(version->FileDetails[0].Path, "");
  const FileDetails& pak = version->FileDetails[1];
  EXPECT_EQ(pak.Id, PatchServer::fileId("data/a.pak"));
  EXPECT_EQ(pak.FileName, "a.pak");
  EXPECT_EQ(pak.Path, "data");
  EXPECT_EQ(pak.FileSize, 3);
  // SHA-256 of "abc".
  EXPECT_EQ(pak.CheckSum, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// What the server does for "/Patches/1.0.0", and what comes back (kManifest is also served at
// /Patches/2.0.0, for the redirects).
struct AnswerCase {
  std::string name;
  nlohmann::json rule;
  std::optional<Version> want;
};

TEST_P(FetchVersion, ManifestOnlyFromA200Answer) {
  const std::vector<AnswerCase> cases = {
      {"Ok", {{"status", 200}, {"body", kManifest}}, kDecoded},
      {"NoContent", {{"status", 204}}, std::nullopt},
      {"CreatedWithManifest", {{"status", 201}, {"body", kManifest}}, std::nullopt},
      {"NotFound", {{"status", 404}, {"body", kManifest}}, std::nullopt},
      {"ServerError", {{"status", 500}, {"body", kManifest}}, std::nullopt},
      {"FoundToManifest", {{"status", 302}, {"redirect", "/Patches/2.0.0"}}, kDecoded},
      {"MovedToNotFound", {{"status", 301}, {"redirect", "/Patches/missing"}}, std::nullopt},
      {"NineRedirects", {{"status", 302}, {"redirect", "/Patches/2.0.0"}, {"hops", 9}}, kDecoded},
      {"TenRedirects", {{"status", 302}, {"redirect", "/Patches/2.0.0"}, {"hops", 10}}, std::nullopt},
      {"CatalogueBody", {{"status", 200}, {"body", R"(["1.0.0"])"}}, std::nullopt},
      {"NullBody", {{"status", 200}, {"body", "null"}}, Version{}},
      {"TrailingData", {{"status", 200}, {"body", std::string(kManifest) + " {}"}}, std::nullopt},
      {"EmptyBody", {{"status", 200}, {"body", ""}}, std::nullopt},
      {"CutShort", {{"status", 200}, {"body", kManifest}, {"truncateAfter", 40}}, std::nullopt},
      {"StallsThenCloses", {{"status", 200}, {"body", kManifest}, {"stallAfter", 40}, {"stallMs", 300}}, std::nullopt},
      {"NeverEnds", {{"status", 200}, {"endless", true}}, std::nullopt},  // cut off, memory stays bounded
      // Encoded unasked, as some servers do.
      {"Gzip", {{"status", 200}, {"body", kManifest}, {"encoding", "gzip"}}, kDecoded},
      {"Deflate", {{"status", 200}, {"body", kManifest}, {"encoding", "deflate"}}, kDecoded},
      {"CorruptGzip", {{"status", 200}, {"body", kManifest}, {"encoding", "gzip"}, {"corruptEncoding", true}},
       std::nullopt},
  };
  server.setManifest("2.0.0", kManifest);
  platform::LogCapture log;
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    server.setRule("/Patches/1.0.0", c.rule);
    EXPECT_EQ(fetchVersion("1.0.0"), c.want);
  }
  EXPECT_EQ(log.text(), "");
}

// A small compressed answer that expands past the cap fails as a large one does.
TEST_P(FetchVersion, TheCapCountsDecodedBytes) {
  std::string padded(kManifest);
  padded.append(kMaxManifestSize, ' ');
  server.setManifest("1.0.0", padded);
  server.setRule("/Patches/1.0.0", {{"encoding", "gzip"}});
  EXPECT_EQ(fetchVersion("1.0.0"), std::nullopt);
  server.setManifest("1.0.0", kManifest);
  EXPECT_EQ(fetchVersion("1.0.0"), kDecoded);
}

// The version string is one escaped segment below /Patches.
struct PathCase {
  std::string version;
  std::string path;
};

TEST_P(FetchVersion, SendsTheVersionStringAsOneEscapedSegment) {
  const std::vector<PathCase> cases = {
      {"1.0 b/2", "/Patches/1.0%20b%2F2"},
      {"a+b", "/Patches/a+b"},
      {"x:y@z", "/Patches/x:y@z"},
      {"$&=~_-.", "/Patches/$&=~_-."},
      {"?#%;,", "/Patches/%3F%23%25%3B%2C"},
      {"\xC3\xA9", "/Patches/%C3%A9"},
      {"..a", "/Patches/..a"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.version);
    server.setRule(c.path, {{"status", 200}, {"body", kManifest}});
    EXPECT_EQ(fetchVersion(c.version), kDecoded);
    EXPECT_EQ(server.requestCount(c.path), 1);
  }
}

// "" and "." leave the path at /Patches, whose answer is the catalogue; ".." climbs to the root.
TEST_P(FetchVersion, PathStepsReachOtherResourcesAndFail) {
  server.setCatalogue(R"(["1.0.0"])");
  EXPECT_EQ(fetchVersion(""), std::nullopt);
  EXPECT_EQ(fetchVersion("."), std::nullopt);
  EXPECT_EQ(server.requestCount("/Patches"), 2);

  server.setRule("/", {{"status", 200}, {"body", kManifest}});
  EXPECT_EQ(fetchVersion(".."), kDecoded);
  EXPECT_EQ(server.requestCount("/"), 1);
}

TEST_P(FetchVersion, NoneWithoutAnAnswer) {
  platform::LogCapture log;
  server.setManifest("1.0.0", kManifest);
  const std::string base = server.baseUrl();
  const std::string scheme = GetParam() ? "https" : "http";
  const std::vector<std::string> bases = {
      "",
      scheme + "://127.0.0.1 :" + std::to_string(server.port()),  // does not parse
      base + "/%zz",
      "ftp://127.0.0.1:" + std::to_string(server.port()),
      // The other scheme on the same port: a protocol failure.
      (GetParam() ? "http" : "https") + std::string("://127.0.0.1:") + std::to_string(server.port()),
  };
  for (const std::string& b : bases) {
    SCOPED_TRACE(b);
    useBaseUrl(b);
    EXPECT_EQ(fetchVersion("1.0.0"), std::nullopt);
  }
  useBaseUrl(base);
  server.stop();  // connection refused
  EXPECT_EQ(fetchVersion("1.0.0"), std::nullopt);
  server.start();
  EXPECT_EQ(fetchVersion("1.0.0"), kDecoded);
  EXPECT_EQ(log.text(), "");
}

// A server that stops sending, before the answer or in the body, ends the fetch at the default
// client's stall limit (shortened here from a minute).
TEST_P(FetchVersion, NoneWhenTheServerStalls) {
  struct ShortStallLimit {
    ShortStallLimit() { platform::http::setDefaultStallTimeoutForTesting(std::chrono::milliseconds(300)); }
    ~ShortStallLimit() { platform::http::setDefaultStallTimeoutForTesting(std::chrono::milliseconds(0)); }
  } shortLimit;
  server.setRule("/Patches/1.0.0", {{"status", 200}, {"body", kManifest}, {"stallAfter", 40}});
  EXPECT_EQ(fetchVersion("1.0.0"), std::nullopt);
  server.setRule("/Patches/1.0.0", {{"status", 200}, {"body", kManifest}, {"delayMs", 60000}});
  EXPECT_EQ(fetchVersion("1.0.0"), std::nullopt);
}

// Nearly the largest body a manifest may have, all of it "{}," records: far more files than any
// release has, so it fails as a manifest that does not decode, silently.
TEST_P(FetchVersion, NoneForAManifestOfMoreFilesThanTheLimit) {
  std::string body = R"({"patchVersion":"many","fileDetails":[{})";
  while (body.size() < kMaxManifestSize - 16) body += ",{}";
  body += "]}";
  server.setManifest("many", body);
  platform::LogCapture log;
  EXPECT_EQ(fetchVersion("many"), std::nullopt);
  EXPECT_EQ(log.text(), "");
}

TEST_P(FetchVersion, ConcurrentFetchesEachGetTheirManifest) {
  std::vector<std::string> versions;
  for (int i = 0; i < 8; ++i) {
    versions.push_back("1." + std::to_string(i));
    server.setManifest(versions.back(), R"({"patchVersion":")" + versions.back() + R"("})");
  }
  std::vector<std::future<std::optional<Version>>> fetches;
  for (const auto& v : versions)
    fetches.push_back(std::async(std::launch::async, [this, &v] { return fetchVersion(v); }));
  for (std::size_t i = 0; i < versions.size(); ++i) {
    auto got = fetches[i].get();
    ASSERT_TRUE(got) << versions[i];
    EXPECT_EQ(got->PatchVersion, versions[i]);
  }
}

}  // namespace
}  // namespace patcher
