// The local patch server itself: what it serves, and that it never serves outside its folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/http.hpp"
#include "platform/url.hpp"
#include "support/patch_server.hpp"

using testsupport::PatchServer;

namespace {

// Checksum the generated manifest must carry for the three-byte content "abc" used below;
// kSha256Empty is the one it must carry for the zero-byte file.
const std::string kSha256Abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kSha256Empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// A status of -1 marks a request that failed before any HTTP status arrived, with the client's
// error text in body; RestartsOnTheSamePort relies on that.
struct Answer {
  int status = 0;
  std::string body;
};

// A body that cannot be read becomes a placeholder text instead of an error, so the status can
// still be compared and the placeholder shows up in a failed body check.
Answer fetch(const std::string& url) {
  auto response = platform::http::Client::defaultClient().get(url);
  if (!response) return {-1, response.error().text()};
  auto body = platform::http::readAll(*response->body);
  return {response->status, body.value_or("<read failed>")};
}

class PatchServerTool : public testing::Test {
 protected:
  // The path is appended to the base URL as given, so callers must escape any segment themselves,
  // as the escaped-id test does.
  Answer get(std::string_view path) const { return fetch(server.url(path)); }
  // Each test gets its own server, which answers requests as soon as it is constructed, with no
  // separate start call.
  PatchServer server;
};

TEST_F(PatchServerTool, GeneratesAManifestFromTheReleaseFiles) {
  // One file sits at the release root and one two folders deep, so both an empty and a nested
  // "path" value get checked.
  server.addRelease("1.0.0", {{"VORLITH.exe", "abc"}, {"data/sub/empty.pak", ""}});
  Answer answer = get("/Patches/1.0.0");
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto manifest = nlohmann::ordered_json::parse(answer.body);
  // ordered_json keeps the keys in the order they were sent, so this checks that patchVersion is
  // written first; plain json would sort the keys.
  EXPECT_EQ(manifest.begin().key(), "patchVersion");
  EXPECT_EQ(manifest["patchVersion"], "1.0.0");
  ASSERT_EQ(manifest["fileDetails"].size(), 2u);
  // The test relies on the executable being the first entry and the pak file the second.
  const auto& exe = manifest["fileDetails"][0];
  EXPECT_EQ(exe["id"], PatchServer::fileId("VORLITH.exe"));
  EXPECT_EQ(exe["fileName"], "VORLITH.exe");
  // A file at the release root gets an empty path, not ".".
  EXPECT_EQ(exe["path"], "");
  EXPECT_EQ(exe["checkSum"], kSha256Abc);
  // fileSize counts bytes: "abc" gives 3 and the empty pak gives 0.
  EXPECT_EQ(exe["fileSize"], 3);
  EXPECT_TRUE(exe["lastUpdateDate"].is_string());
  const auto& pak = manifest["fileDetails"][1];
  EXPECT_EQ(pak["path"], "data/sub");
  EXPECT_EQ(pak["fileName"], "empty.pak");
  EXPECT_EQ(pak["checkSum"], kSha256Empty);
  EXPECT_EQ(pak["fileSize"], 0);

  // Every id the manifest hands out must fetch a body exactly as long as its advertised fileSize.
  for (const auto& entry : manifest["fileDetails"]) {
    Answer file = get("/Patches/1.0.0/" + entry["id"].get<std::string>());
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body.size(), entry["fileSize"].get<std::size_t>());
  }
  EXPECT_EQ(get("/Patches/1.0.0/" + PatchServer::fileId("VORLITH.exe")).body, "abc");
  // An id for a name the release does not hold and a version that was never added both give 404.
  EXPECT_EQ(get("/Patches/1.0.0/" + PatchServer::fileId("missing")).status, 404);
  EXPECT_EQ(get("/Patches/9.9.9").status, 404);
}

TEST_F(PatchServerTool, ListsReleasesSortedOrServesTheWrittenCatalogue) {
  server.addRelease("2.0.0", {});
  server.addRelease("1.0.0", {});
  server.addRelease("1.1.0", {});
  // Releases added as 2.0.0, 1.0.0, 1.1.0 come back as a JSON array in ascending order.
  EXPECT_EQ(get("/Patches").body, R"(["1.0.0","1.1.0","2.0.0"])");
  // A written catalogue replaces the generated list word for word, even a body that is not an
  // array.
  server.setCatalogue("null");
  EXPECT_EQ(get("/Patches").body, "null");
}

TEST_F(PatchServerTool, ServesAWrittenManifestAndItsFilesByEscapedIds) {
  // The id holds a slash and a space and the checksum is no digest; a written manifest is served
  // unchanged rather than regenerated.
  const std::string manifest =
      R"({"patchVersion":"1.0 b","fileDetails":[{"id":"a/b c","fileName":"x.dll","path":"bin","checkSum":"?"}]})";
  server.setManifest("1.0 b", manifest);
  // The file lies at bin/x.dll, matching path "bin" plus fileName "x.dll" in the written entry,
  // and is reached through the id "a/b c".
  server.addRelease("1.0 b", {{"bin/x.dll", "dll bytes"}});
  using platform::url::escapeSegment;
  EXPECT_EQ(get("/Patches/" + escapeSegment("1.0 b")).body, manifest);
  // Escaping turns the slash inside the id into %2F, so the id stays one path segment.
  EXPECT_EQ(get("/Patches/" + escapeSegment("1.0 b") + "/" + escapeSegment("a/b c")).body, "dll bytes");
  // requestCount matches the escaped path exactly as the client sent it.
  EXPECT_EQ(server.requestCount("/Patches/1.0%20b/a%2Fb%20c"), 1);
}

TEST_F(PatchServerTool, NeverServesOutsideItsFolder) {
  namespace fs = std::filesystem;
  // The secret file lives in a folder outside the server root; none of the requests below may
  // return it.
  testsupport::TempDir outside;
  auto secret = outside.write("secret.txt", "secret");
  server.setMirrors("m");
  server.addRelease("1.0", {{"ok.txt", "ok"}});
  // A symlinked file inside a release and a release folder that is itself a symlink both lead
  // outside the root.
  fs::create_symlink(secret, server.root() / "releases" / "1.0" / "link.txt");
  fs::create_directory_symlink(outside.path(), server.root() / "releases" / "2.0");
  // Written entries that climb with "../.." or name the secret file by its absolute path.
  server.setManifest("3.0", R"({"fileDetails":[{"id":"up","path":"../..","fileName":"mirrors.txt"},
                                                {"id":"abs","path":"","fileName":")" + secret.string() + R"("}]})");
  // Release 3.0 exists as a folder, so its 404s must come from refusing the entries, not from a
  // missing release.
  fs::create_directories(server.root() / "releases" / "3.0");

  // The ways out tried: traversal inside an id, both symlinks, an absolute name, escaped dots as a
  // version, the written entries, and escaped slashes in the version.
  for (std::string path : {"/Patches/1.0/" + PatchServer::fileId("../../mirrors.txt"),
                           "/Patches/1.0/" + PatchServer::fileId("link.txt"),
                           "/Patches/1.0/" + PatchServer::fileId(secret.string()),
                           "/Patches/2.0/" + PatchServer::fileId("secret.txt"), std::string("/Patches/2.0"),
                           std::string("/Patches/%2E%2E/") + PatchServer::fileId("mirrors.txt"),
                           std::string("/Patches/3.0/up"), std::string("/Patches/3.0/abs"),
                           std::string("/Patches/..%2F..%2Fetc")}) {
    SCOPED_TRACE(path);
    Answer answer = get(path);
    EXPECT_EQ(answer.status, 404);
    // A 404 is not enough: its body must not carry the secret file's content either.
    EXPECT_EQ(answer.body.find("secret"), std::string::npos);
  }
  // A plain file in the same release still serves, so the 404s above come from refusal and not
  // from a broken release.
  EXPECT_EQ(get("/Patches/1.0/" + PatchServer::fileId("ok.txt")).body, "ok");
}

TEST_F(PatchServerTool, AnswersTheMirrorAndUpdateRequests) {
  // Before any mirrors are set, /Mirror answers 200 with an empty body.
  EXPECT_EQ(get("/Mirror").status, 200);
  EXPECT_EQ(get("/Mirror").body, "");
  // The mirror list comes back byte for byte, trailing semicolon included.
  server.setMirrors("https://a.example;");
  EXPECT_EQ(get("/Mirror").body, "https://a.example;");
  EXPECT_EQ(get("/Mirror/Ping").status, 200);

  // Before setPatcher there is no version to hand out, so the answer is 404.
  EXPECT_EQ(get("/Patcher/GetLatestVersion").status, 404);
  server.setPatcher("1.2.3\n", "ELF bytes", "untrusted comment: sig");
  EXPECT_EQ(get("/Patcher/GetLatestVersion").body, "1.2.3\n");
  EXPECT_EQ(get("/Patcher/GetLatestSignature?os=linux&arch=amd64").body, "untrusted comment: sig");
  EXPECT_EQ(get("/Patcher/GetLatestBinary?os=linux&arch=amd64").body, "ELF bytes");
  // Only os=linux&arch=amd64 gets the binary; another os, or no query at all, gives 404.
  EXPECT_EQ(get("/Patcher/GetLatestBinary?os=windows&arch=amd64").status, 404);
  EXPECT_EQ(get("/Patcher/GetLatestBinary").status, 404);
  // Counts ignore the query: the three binary requests count together, and /Mirror counts its
  // three plain requests but not /Mirror/Ping.
  EXPECT_EQ(server.requestCount("/Patcher/GetLatestBinary"), 3);
  EXPECT_EQ(server.requestCount("/Mirror"), 3);
}

TEST_F(PatchServerTool, RestartsOnTheSamePort) {
  std::string base = server.baseUrl();
  server.stop();
  // While stopped, the connection itself fails, which fetch reports as status -1.
  EXPECT_EQ(get("/Mirror/Ping").status, -1);
  server.start();
  // The restarted server has the same base URL, so the same port.
  EXPECT_EQ(server.baseUrl(), base);
  EXPECT_EQ(get("/Mirror/Ping").status, 200);
}

}  // namespace
