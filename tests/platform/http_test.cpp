#include "platform/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "support/patch_server.hpp"
#include "support/test_ca.hpp"

using platform::http::Body;
using platform::http::Client;
using platform::http::ClientOptions;
using platform::http::readAll;
using testsupport::PatchServer;

namespace {

constexpr std::size_t kPiece = 128 * 1024;

std::string randomBytes(std::size_t size, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

// One body read in 128 KiB pieces: the sizes of the pieces and what they held.
struct Pieces {
  std::vector<std::size_t> sizes;
  std::string bytes;
  bool end = false;
  std::optional<platform::Error> error;
};

Pieces readPieces(Body& body) {
  Pieces out;
  std::vector<std::byte> buffer(kPiece);
  for (int guard = 0; guard < 100000; ++guard) {
    auto r = body.read(buffer);
    if (r.n > 0) out.sizes.push_back(r.n);
    out.bytes.append(reinterpret_cast<const char*>(buffer.data()), r.n);
    if (r.error) {
      out.error = r.error;
      return out;
    }
    if (r.end) {
      out.end = true;
      return out;
    }
  }
  ADD_FAILURE() << "the body never ended";
  return out;
}

// Until the server has seen a request for `path` (at most ten seconds).
bool eventuallyCounted(const PatchServer& server, const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    if (server.requestCount(path) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class Http : public testing::TestWithParam<bool> {
 protected:
  Http() : server(testsupport::PatchServerOptions{.tls = GetParam()}) {}
  const Client& client = Client::defaultClient();
  PatchServer server;
};

INSTANTIATE_TEST_SUITE_P(Transports, Http, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

TEST_P(Http, StreamsABodyInWholePieces) {
  const std::string content = randomBytes(5 * kPiece + 12345);
  server.addRelease("1.0", {{"data/big.pak", content}});
  auto response = client.get(server.url("/Patches/1.0/" + PatchServer::fileId("data/big.pak")));
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->status, 200);
  Pieces pieces = readPieces(*response->body);
  ASSERT_FALSE(pieces.error) << pieces.error->text();
  EXPECT_TRUE(pieces.end);
  EXPECT_TRUE(pieces.bytes == content);
  std::vector<std::size_t> expected(5, kPiece);
  expected.push_back(12345);
  EXPECT_EQ(pieces.sizes, expected);
}

TEST_P(Http, ReadAllGivesTheWholeBodyWithinItsLimit) {
  server.setMirrors("https://a.example;https://b.example");
  auto response = client.get(server.url("/Mirror"));
  ASSERT_TRUE(response);
  EXPECT_EQ(readAll(*response->body, 35).value_or("?"), "https://a.example;https://b.example");

  response = client.get(server.url("/Mirror"));
  ASSERT_TRUE(response);
  auto tooMuch = readAll(*response->body, 34);
  ASSERT_FALSE(tooMuch);
  EXPECT_EQ(tooMuch.error().text(), "body larger than 34 bytes");
}

TEST_P(Http, StatusIsThatOfTheLastAnswer) {
  struct Case {
    const char* path;
    nlohmann::json rule;
    int status;
    std::string body;
  };
  server.setMirrors("m1;m2");
  const std::vector<Case> cases = {
      {"/Patches/none", {{"status", 204}}, 204, ""},
      {"/Patches/x", {{"status", 404}, {"body", "nope"}}, 404, "nope"},
      {"/Patches/y", {{"status", 500}}, 500, ""},
      {"/Patches/z", {{"status", 201}, {"body", "made"}}, 201, "made"},
      {"/found", {{"redirect", "/Mirror"}, {"status", 302}}, 200, "m1;m2"},
      {"/moved", {{"redirect", "/Patches/missing"}, {"status", 301}}, 404, "not found\n"},
      {"/temporary", {{"redirect", server.url("/Mirror")}, {"status", 307}}, 200, "m1;m2"},
  };
  for (const auto& c : cases) server.setRule(c.path, c.rule);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = client.get(server.url(c.path));
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(readAll(*response->body).value_or("?"), c.body);
  }
}

// A request to a server fails at one step, which its error's kind names; the text keeps the cause.
TEST_P(Http, AServerRequestSaysWhichStepFailed) {
  using platform::ErrorKind;
  using platform::http::Path;
  server.setMirrors("m1;m2;m3;m4");
  server.setRule("/Patches/a%20b", {{"body", "joined"}});
  server.setRule("/Patcher/GetLatestBinary", {{"body", "verbatim"}});
  server.setRule("/missing", {{"status", 404}, {"body", "nope"}});
  server.setRule("/empty", {{"status", 204}});
  server.setRule("/moved", {{"redirect", "/missing"}, {"status", 301}});
  server.setRule("/cut", {{"body", "0123456789"}, {"truncateAfter", 4}});
  const std::string base = server.baseUrl();
  const std::string refused = (GetParam() ? "https" : "http") + std::string("://127.0.0.1:1");
  struct Case {
    const char* name;
    std::string base;
    Path path;
    std::string body;  // when it succeeds
    ErrorKind kind = ErrorKind::generic;
    std::string text = "";  // the start of the failure's text
  };
  const std::vector<Case> cases = {
      {"pieces joined", base + "/", {"/Patches", "a%20b"}, "joined"},
      {"text written after the base", base, Path::verbatim("/Patcher/GetLatestBinary?os=linux&arch=amd64"),
       "verbatim"},
      {"a base URL that does not parse", "http://bad host", {"/Mirror"}, "", ErrorKind::noUrl,
       "GET \"\": not a valid URL"},
      // Not joined, so the text reaches the client, which refuses it.
      {"a verbatim path below a base that does not parse", "http://bad host", Path::verbatim("/Mirror"), "",
       ErrorKind::noAnswer, "GET \"http://bad host/Mirror\": not a valid URL"},
      {"no answer", refused, {"/Mirror"}, "", ErrorKind::noAnswer, "GET " + refused + "/Mirror"},
      {"status 404", base, {"/missing"}, "", ErrorKind::badStatus, "status 404"},
      {"status 204", base, {"/empty"}, "", ErrorKind::badStatus, "status 204"},
      {"redirected to a 404", base, {"/moved"}, "", ErrorKind::badStatus, "status 404"},
      {"a body cut short", base, {"/cut"}, "", ErrorKind::unreadableBody, "GET " + base + "/cut"},
      {"a body over the limit", base, {"/Mirror"}, "", ErrorKind::unreadableBody, "body larger than 8 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = platform::http::fetch(client, c.base, c.path, 8);
    if (c.kind == ErrorKind::generic) {
      ASSERT_TRUE(body) << body.error().text();
      EXPECT_EQ(*body, c.body);
      continue;
    }
    ASSERT_FALSE(body) << *body;
    EXPECT_EQ(body.error().kind(), c.kind);
    EXPECT_TRUE(body.error().text().starts_with(c.text)) << body.error().text();
    // Sent ahead, the request fails at the same step, once its answer is asked for.
    if (c.kind == ErrorKind::unreadableBody) continue;
    auto sent = platform::http::open(platform::http::send(client, c.base, c.path));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind(), c.kind);
    EXPECT_EQ(sent.error().text(), body.error().text());
  }
  EXPECT_EQ(server.requestCount("/Patches/a%20b"), 1);

  // Told any status, the answer comes whatever it is, its body still to read.
  auto response = platform::http::open(client, base, {"/missing"}, platform::http::Accept::anyStatus);
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(readAll(*response->body).value_or("?"), "nope");
  EXPECT_EQ(platform::http::open(client, base, {"/missing"}).error().kind(), ErrorKind::badStatus);
}

TEST_P(Http, NineRedirectsAreFollowedTheTenthFails) {
  server.setRule("/nine", {{"redirect", "/Mirror/Ping"}, {"hops", 9}});
  server.setRule("/ten", {{"redirect", "/Mirror/Ping"}, {"hops", 10}});

  auto nine = client.get(server.url("/nine"));
  ASSERT_TRUE(nine) << nine.error().text();
  EXPECT_EQ(nine->status, 200);
  EXPECT_EQ(server.requestCount("/Mirror/Ping"), 1);

  auto ten = client.get(server.url("/ten"));
  ASSERT_FALSE(ten);
  EXPECT_NE(ten.error().text().find("redirect"), std::string::npos) << ten.error().text();
  // Ten requests in all, the target never among them.
  EXPECT_EQ(server.requestCount("/ten"), 1);
  EXPECT_EQ(server.requestCount("/Mirror/Ping"), 1);
}

TEST_P(Http, OnlyHttpAndHttpsAreFetchedAlsoAfterARedirect) {
  testsupport::TempDir dir;
  auto secret = dir.write("secret.txt", "secret");
  for (std::string target : {"file://" + secret.string(), std::string("ftp://127.0.0.1:1/x"),
                             std::string("gopher://127.0.0.1:1/x")}) {
    SCOPED_TRACE(target);
    server.setRule("/away", {{"redirect", target}});
    auto response = client.get(server.url("/away"));
    EXPECT_FALSE(response) << "status " << response->status;
  }
  for (std::string url : {"file://" + secret.string(), std::string("ftp://127.0.0.1:1/x"), std::string(""),
                          std::string("not a url"), std::string("127.0.0.1:1/x")}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(client.get(url));
  }
}

TEST_P(Http, ARefusedConnectionFails) {
  std::string url = server.url("/Mirror");
  server.stop();
  auto response = client.get(url);
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().text().find(url), std::string::npos) << response.error().text();
}

TEST_P(Http, ABodyCutShortIsAReadFailure) {
  const std::string content = randomBytes(3 * kPiece);
  server.addRelease("1.0", {{"a.bin", content}});
  std::string path = "/Patches/1.0/" + PatchServer::fileId("a.bin");
  server.setRule(path, {{"truncateAfter", kPiece + 1000}});
  auto response = client.get(server.url(path));
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->status, 200);
  Pieces pieces = readPieces(*response->body);
  EXPECT_FALSE(pieces.end);
  ASSERT_TRUE(pieces.error);
  EXPECT_TRUE(pieces.bytes == content.substr(0, kPiece + 1000));
  // Reading on after the failure keeps failing.
  std::vector<std::byte> buffer(16);
  auto again = response->body->read(buffer);
  EXPECT_EQ(again.n, 0u);
  EXPECT_TRUE(again.error);

  response = client.get(server.url(path));
  ASSERT_TRUE(response);
  EXPECT_FALSE(readAll(*response->body));
}

TEST_P(Http, CorruptBytesKeepTheirLength) {
  server.addRelease("1.0", {{"a.bin", "abc"}});
  std::string path = "/Patches/1.0/" + PatchServer::fileId("a.bin");
  server.setRule(path, {{"corrupt", true}});
  auto response = client.get(server.url(path));
  ASSERT_TRUE(response);
  EXPECT_EQ(readAll(*response->body).value_or("?"), std::string("\x9e\x9d\x9c"));
}

// A server may send its bodies compressed whatever was asked (nginx's `gzip_static always`, a
// CDN's setting): what the caller reads is always the content itself.
TEST_P(Http, EncodedBodiesArriveDecoded) {
  const std::string content = randomBytes(3 * kPiece) + std::string(kPiece, 'z');
  server.addRelease("1.0", {{"a.bin", content}});
  const std::string path = "/Patches/1.0/" + PatchServer::fileId("a.bin");
  for (const char* encoding : {"gzip", "deflate"}) {
    SCOPED_TRACE(encoding);
    server.setRule(path, {{"encoding", encoding}});
    auto response = client.get(server.url(path));
    ASSERT_TRUE(response) << response.error().text();
    Pieces pieces = readPieces(*response->body);
    ASSERT_FALSE(pieces.error) << pieces.error->text();
    EXPECT_TRUE(pieces.bytes == content);
  }
}

// Limits guard memory and time, so they count what the body expands to.
TEST_P(Http, ALimitCountsDecodedBytes) {
  server.addRelease("1.0", {{"zeros.bin", std::string(std::size_t{8} << 20, '\0')}});
  const std::string path = "/Patches/1.0/" + PatchServer::fileId("zeros.bin");
  server.setRule(path, {{"encoding", "gzip"}});  // about 8 KiB on the wire
  auto response = client.get(server.url(path));
  ASSERT_TRUE(response);
  auto small = readAll(*response->body, 4 * 1024 * 1024);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().text(), "body larger than 4194304 bytes");
  response = client.get(server.url(path));
  ASSERT_TRUE(response);
  EXPECT_EQ(readAll(*response->body, 8 << 20).value_or("?").size(), std::size_t{8} << 20);
}

TEST_P(Http, ACorruptEncodingFailsLikeABodyCutShortAndSaysWhich) {
  server.addRelease("1.0", {{"a.bin", randomBytes(kPiece)}});
  const std::string path = "/Patches/1.0/" + PatchServer::fileId("a.bin");
  for (const char* encoding : {"gzip", "deflate"}) {
    SCOPED_TRACE(encoding);
    server.setRule(path, {{"encoding", encoding}, {"corruptEncoding", true}});
    auto response = client.get(server.url(path));
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->status, 200);
    Pieces pieces = readPieces(*response->body);
    EXPECT_FALSE(pieces.end);
    ASSERT_TRUE(pieces.error);
    EXPECT_EQ(pieces.error->text(), "GET " + server.url(path) + ": the body's content encoding \"" +
                                        std::string(encoding) + "\" is corrupt or not supported");
  }
}

TEST_P(Http, AHeaderTooLargeSaysSo) {
  server.setRule("/big", {{"headerBytes", 110000}});
  auto response = client.get(server.url("/big"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().text(), "GET " + server.url("/big") + ": the response header is too large");
}

TEST_P(Http, ASpaceInThePathGoesOutEscaped) {
  server.addRelease("1.0 beta", {{"a.bin", "spaced"}});
  auto response = client.get(server.url("/Patches/1.0 beta/" + PatchServer::fileId("a.bin")));
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(readAll(*response->body).value_or("?"), "spaced");
  EXPECT_EQ(server.requestCount("/Patches/1.0%20beta/" + PatchServer::fileId("a.bin")), 1);
}

// A server that closes each connection (nginx `keepalive_timeout 0`, apache `KeepAlive Off`).
TEST_P(Http, AServerThatClosesEveryConnectionIsServedOnNewOnes) {
  server.setRule("/Mirror/Ping", {{"close", true}});
  for (int i = 0; i < 3; ++i) {
    auto response = client.get(server.url("/Mirror/Ping"));
    ASSERT_TRUE(response) << response.error().text();
    ASSERT_TRUE(readAll(*response->body));
  }
  EXPECT_EQ(server.connectionCount(), 3);
}

// A program that closes while a task waits on a stalled server ends the wait, whichever way it
// waits: for the answer, or for the next bytes of a body.
TEST_P(Http, ACancelEndsEveryWaitingTransfer) {
  server.addRelease("1.0", {{"a.bin", randomBytes(4 * kPiece)}});
  const std::string stalled = "/Patches/1.0/" + PatchServer::fileId("a.bin");
  server.setRule(stalled, {{"stallAfter", kPiece}});
  server.setRule("/Patches", {{"delayMs", 600000}});
  std::atomic<bool> closing{false};
  platform::http::CancelWhen cancel(closing);
  auto response = client.get(server.url(stalled));
  ASSERT_TRUE(response) << response.error().text();
  std::optional<platform::Error> readError, getError;
  std::thread reader([&] { readError = readPieces(*response->body).error; });
  std::thread asker([&] {
    auto answer = client.get(server.url("/Patches"));
    if (!answer) getError = answer.error();
  });
  ASSERT_TRUE(eventuallyCounted(server, "/Patches"));
  closing = true;
  reader.join();
  asker.join();
  const std::string why = "cancelled because the patcher is closing";
  ASSERT_TRUE(readError);
  EXPECT_EQ(readError->text(), "GET " + server.url(stalled) + ": " + why);
  ASSERT_TRUE(getError);
  EXPECT_EQ(getError->text(), "GET " + server.url("/Patches") + ": " + why);
  // And every request after it.
  auto late = client.get(server.url("/Mirror/Ping"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "GET " + server.url("/Mirror/Ping") + ": " + why);
}

TEST_P(Http, AStalledTransferFails) {
  Client quick(ClientOptions{.stallTimeout = std::chrono::milliseconds(2000)});
  server.addRelease("1.0", {{"a.bin", randomBytes(100000)}});
  std::string path = "/Patches/1.0/" + PatchServer::fileId("a.bin");
  server.setRule(path, {{"stallAfter", 1000}});
  auto response = quick.get(server.url(path));
  ASSERT_TRUE(response) << response.error().text();
  Pieces pieces = readPieces(*response->body);
  ASSERT_TRUE(pieces.error);
  EXPECT_NE(pieces.error->text().find("no data received"), std::string::npos) << pieces.error->text();
  EXPECT_EQ(pieces.bytes.size(), 1000u);

  // No answer at all within the limit fails the request itself.
  server.setRule("/Mirror/Ping", {{"delayMs", 5000}});
  EXPECT_FALSE(quick.get(server.url("/Mirror/Ping")));
}

TEST_P(Http, TimeTheCallerSpendsAwayFromReadingIsNoStall) {
  Client quick(ClientOptions{.stallTimeout = std::chrono::milliseconds(2000)});
  const std::string content = randomBytes(8 * kPiece, 7);
  server.addRelease("1.0", {{"a.bin", content}});
  auto response = quick.get(server.url("/Patches/1.0/" + PatchServer::fileId("a.bin")));
  ASSERT_TRUE(response);
  std::vector<std::byte> buffer(kPiece);
  ASSERT_EQ(response->body->read(buffer).n, kPiece);
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  Pieces rest = readPieces(*response->body);
  ASSERT_FALSE(rest.error) << rest.error->text();
  EXPECT_TRUE(rest.bytes == content.substr(kPiece));
}

TEST_P(Http, ARequestTimeOutBoundsTheWholeRequest) {
  Client ping(ClientOptions{.requestTimeout = std::chrono::milliseconds(2500)});
  auto fast = ping.get(server.url("/Mirror/Ping"));
  ASSERT_TRUE(fast) << fast.error().text();
  EXPECT_EQ(fast->status, 200);

  // The default client has no such limit: the same slow answer, asked for at the same time.
  server.setRule("/Mirror/Ping", {{"delayMs", 3500}});
  auto patient = std::async(std::launch::async, [&] { return client.get(server.url("/Mirror/Ping")); });
  auto slow = ping.get(server.url("/Mirror/Ping"));
  EXPECT_FALSE(slow);
  auto answered = patient.get();
  ASSERT_TRUE(answered) << answered.error().text();
  EXPECT_EQ(answered->status, 200);
}

TEST_P(Http, DroppingABodyMidTransferClosesIt) {
  const std::string content = randomBytes(40 * kPiece, 3);
  server.addRelease("1.0", {{"a.bin", content}});
  std::string path = "/Patches/1.0/" + PatchServer::fileId("a.bin");
  for (int i = 0; i < 5; ++i) {
    auto response = client.get(server.url(path));
    ASSERT_TRUE(response);
    std::vector<std::byte> buffer(kPiece);
    ASSERT_EQ(response->body->read(buffer).n, kPiece);
  }
  // A stalled one too, without waiting for the stall limit.
  server.setRule(path, {{"stallAfter", 10}});
  { auto stalled = client.get(server.url(path)); ASSERT_TRUE(stalled); }
  server.clearRules();
  auto whole = client.get(server.url(path));
  ASSERT_TRUE(whole);
  EXPECT_TRUE(readAll(*whole->body).value_or("") == content);
}

TEST_P(Http, ServesConcurrentRequestsFromManyThreads) {
  std::vector<std::string> contents;
  std::vector<testsupport::ReleaseFile> files;
  for (unsigned i = 0; i < 8; ++i) {
    contents.push_back(randomBytes(20000 + i * 70000, i));
    files.push_back({"f" + std::to_string(i), contents.back()});
  }
  server.addRelease("1.0", files);
  std::atomic<int> good{0};
  {
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (unsigned i = 0; i < 10; ++i) {
          unsigned which = (t + i) % 8;
          auto response = client.get(server.url("/Patches/1.0/" + PatchServer::fileId("f" + std::to_string(which))));
          if (!response || response->status != 200) continue;
          auto body = readAll(*response->body);
          if (body && *body == contents[which]) ++good;
        }
      });
    }
  }
  EXPECT_EQ(good.load(), 80);
}

// Requests in a row from one thread go out on one connection, whichever client sends them; a
// connection stays with its thread, a body dropped halfway takes its connection with it, and one
// the server has closed is replaced without failing the request.
TEST_P(Http, RequestsInARowFromOneThreadShareItsConnection) {
  server.addRelease("1.0", {{"a.bin", randomBytes(8 * kPiece)}});
  const std::string path = "/Patches/1.0/" + PatchServer::fileId("a.bin");
  // libcurl may take in a whole short body at once, so only a stalled one is surely unfinished.
  server.setRule(path, {{"stallAfter", 1000}, {"stallMs", 60000}});
  const std::string big = server.url(path);
  const std::string ping = server.url("/Mirror/Ping");
  auto fetch = [&](const Client& c) {
    auto response = c.get(ping);
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(readAll(*response->body));
  };

  for (int i = 0; i < 10; ++i) fetch(client);
  EXPECT_EQ(server.requestCount("/Mirror/Ping"), 10);
  EXPECT_EQ(server.connectionCount(), 1);

  Client other(ClientOptions{.requestTimeout = std::chrono::milliseconds(30000)});
  for (int i = 0; i < 3; ++i) fetch(other);
  EXPECT_EQ(server.connectionCount(), 1);

  std::jthread([&] {
    for (int i = 0; i < 3; ++i) fetch(client);
  }).join();
  EXPECT_EQ(server.connectionCount(), 2);

  // A body read to its end frees the connection even while it is kept.
  auto kept = client.get(ping);
  ASSERT_TRUE(kept);
  ASSERT_TRUE(readAll(*kept->body));
  fetch(client);
  EXPECT_EQ(server.connectionCount(), 2);

  // A body still being received holds its connection; one left halfway is not reused.
  {
    auto half = client.get(big);
    ASSERT_TRUE(half);
    fetch(client);
    EXPECT_EQ(server.connectionCount(), 3);
  }
  fetch(client);
  fetch(client);
  EXPECT_EQ(server.connectionCount(), 3);

  server.stop();
  server.start();
  fetch(client);
  EXPECT_EQ(server.connectionCount(), 1);  // the new process's count
}

// A request sent ahead on a connection the thread keeps reaches the server before its answer is
// asked for, so the server works on it while the caller does something else; one for which no
// connection is kept goes out once its answer is asked for. Answers may be taken in any order;
// one dropped unanswered takes only its own connection with it.
TEST_P(Http, ARequestSentAheadIsServedBeforeItsAnswerIsAskedFor) {
  const std::string a = randomBytes(3 * kPiece, 5), b = randomBytes(kPiece / 2, 6);
  server.addRelease("1.0", {{"a.bin", a}, {"b.bin", b}});
  const std::string pathA = "/Patches/1.0/" + PatchServer::fileId("a.bin");
  const std::string pathB = "/Patches/1.0/" + PatchServer::fileId("b.bin");
  {
    auto ping = client.get(server.url("/Mirror/Ping"));  // a connection for the thread to keep
    ASSERT_TRUE(ping && readAll(*ping->body));
  }
  auto sentA = client.send(server.url(pathA));
  EXPECT_TRUE(eventuallyCounted(server, pathA));
  auto sentB = client.send(server.url(pathB));  // on a new connection
  auto answerB = sentB.answer();
  ASSERT_TRUE(answerB) << answerB.error().text();
  EXPECT_TRUE(readAll(*answerB->body).value_or("") == b);
  auto answerA = sentA.answer();
  ASSERT_TRUE(answerA) << answerA.error().text();
  EXPECT_EQ(answerA->status, 200);
  EXPECT_TRUE(readAll(*answerA->body).value_or("") == a);
  EXPECT_EQ(server.connectionCount(), 2);

  { auto dropped = client.send(server.url(pathA)); }
  for (const auto& [path, content] : {std::pair{pathA, a}, std::pair{pathB, b}}) {
    auto again = client.get(server.url(path));
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_TRUE(readAll(*again->body).value_or("") == content);
  }
  EXPECT_EQ(server.connectionCount(), 2) << "the connection kept beside the dropped request's serves on";
}

// A body keeps what it needs of its transfer: it may outlive the client that sent it and be read
// to its end on another thread.
TEST_P(Http, ABodyOutlivesItsClientAndMovesBetweenThreads) {
  const std::string content = randomBytes(6 * kPiece, 11);
  server.addRelease("1.0", {{"a.bin", content}});
  std::unique_ptr<Body> body;
  {
    Client shortLived;
    auto response = shortLived.get(server.url("/Patches/1.0/" + PatchServer::fileId("a.bin")));
    ASSERT_TRUE(response) << response.error().text();
    body = std::move(response->body);
  }
  std::vector<std::byte> buffer(kPiece);
  ASSERT_EQ(body->read(buffer).n, kPiece);
  Pieces rest;
  std::jthread([&] {
    rest = readPieces(*body);
    body.reset();
  }).join();
  ASSERT_FALSE(rest.error) << rest.error->text();
  EXPECT_TRUE(rest.end);
  EXPECT_TRUE(rest.bytes == content.substr(kPiece));
}

// One client used from many threads at once, over TLS (where sharing between threads went wrong
// inside the TLS library); each answer must be the file asked for.
TEST(HttpTls, ManyThreadsSendThroughOneClient) {
  PatchServer server(testsupport::PatchServerOptions{.tls = true});
  std::vector<std::string> contents;
  std::vector<testsupport::ReleaseFile> files;
  for (unsigned i = 0; i < 16; ++i) {
    contents.push_back(randomBytes(100 + i * 3000, i + 100));
    files.push_back({"f" + std::to_string(i), contents.back()});
  }
  server.addRelease("1.0", files);
  Client shared;
  std::atomic<int> good{0};
  {
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < 32; ++t) {
      threads.emplace_back([&, t] {
        for (unsigned i = 0; i < 20; ++i) {
          unsigned which = (t * 7 + i) % 16;
          auto response = shared.get(server.url("/Patches/1.0/" + PatchServer::fileId("f" + std::to_string(which))));
          if (!response || response->status != 200) continue;
          auto body = readAll(*response->body);
          if (body && *body == contents[which]) ++good;
        }
      });
    }
  }
  EXPECT_EQ(good.load(), 32 * 20);
}

TEST(HttpTls, AnUntrustedCertificateFails) {
  PatchServer server(testsupport::PatchServerOptions{.tls = true});
  ASSERT_TRUE(Client::defaultClient().get(server.url("/Mirror/Ping")));
  platform::http::setCaBundleForTesting("");  // the system store does not know the test authority
  auto response = Client::defaultClient().get(server.url("/Mirror/Ping"));
  testsupport::trustTestCa();
  EXPECT_FALSE(response);
}

// One hop to plain text would let anyone on the path replace manifests and game files together
// with their checksums.
TEST(HttpTls, AnHttpsRequestFollowsOnlyHttpsRedirects) {
  PatchServer secure(testsupport::PatchServerOptions{.tls = true});
  PatchServer plain;
  secure.setRule("/toPlain", {{"redirect", plain.url("/Mirror/Ping")}});
  secure.setRule("/toSecure", {{"redirect", secure.url("/Mirror/Ping")}});
  plain.setRule("/toSecure", {{"redirect", secure.url("/Mirror/Ping")}});
  auto refused = Client::defaultClient().get(secure.url("/toPlain"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "GET " + secure.url("/toPlain") + ": redirect from https to http refused: " + plain.url("/Mirror/Ping"));
  EXPECT_EQ(plain.requestCount("/Mirror/Ping"), 0);
  for (const PatchServer* from : {&secure, &plain}) {
    auto followed = Client::defaultClient().get(from->url("/toSecure"));
    ASSERT_TRUE(followed) << followed.error().text();
    EXPECT_EQ(followed->status, 200);
  }
  EXPECT_EQ(secure.requestCount("/Mirror/Ping"), 2);
}

}  // namespace
