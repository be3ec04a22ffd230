#pragma once
// HTTP(S) GET over libcurl. One default client serves the whole process, from any number of
// threads at once; other clients differ only in their per-request time-out. Requests made one
// after another on one thread reuse that thread's connections and TLS sessions, whichever client
// sends them; threads share only DNS answers. Bodies stream: each read fills the caller's buffer
// as far as the data allows.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace platform::http {

struct ClientOptions {
  // Limit on one whole request, body included; zero means none.
  std::chrono::milliseconds requestTimeout{0};
  // A connection (TLS handshake included) not made within this time fails.
  std::chrono::milliseconds connectTimeout{30000};
  // A request or read that waits this long without receiving a byte fails, so that a dead
  // connection never blocks forever. Time in which the caller does not read does not count.
  std::chrono::milliseconds stallTimeout{60000};
};

// What one read of a body delivered: n bytes, possibly together with the end of the body or a
// failure (a body cut short, a stalled transfer, a closed connection).
struct ReadResult {
  std::size_t n = 0;
  bool end = false;
  std::optional<Error> error;
};

// A response body being received. Destroying it closes the transfer (on every path).
class Body {
 public:
  virtual ~Body() = default;
  // Blocks until `buffer` is full, the body ends or the transfer fails.
  virtual ReadResult read(std::span<std::byte> buffer) = 0;
};

struct Response {
  int status = 0;  // of the last answer, after redirects
  std::unique_ptr<Body> body;
};

// A GET sent ahead of when its answer is needed, so that the server works on it meanwhile.
// Dropping it unanswered closes its transfer.
class Request {
 public:
  struct State;
  explicit Request(Error error);  // one that was never sent, failing with `error`
  explicit Request(std::unique_ptr<State> state);
  Request(Request&&) noexcept;
  Request& operator=(Request&&) noexcept;
  ~Request();

  // Waits for the answer's headers, as Client::get() does; once only.
  Result<Response> answer();

 private:
  std::unique_ptr<State> state_;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends a GET. Fails on an empty or unparsable URL, a scheme other than http or https (also
  // after a redirect; an https request follows only https redirects), connection, TLS or
  // protocol failures, and the tenth redirect in a row. Bodies arrive decoded from every content
// encoding that libcurl supports; none is asked for. Error texts name the cause.
  Result<Response> get(std::string_view url) const;
  // get() in two steps: the request now, its answer from Request::answer(). Its connection is
  // one this thread has idle, or a new one.
  Request send(std::string_view url) const;

  // The process-wide client with no request time-out.
  static const Client& defaultClient();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads a body to its end; fails with the read failure, or when it exceeds `limit` bytes.
Result<std::string> readAll(Body& body, std::size_t limit = SIZE_MAX);

// ---- A request to a server ----
// Every request the patcher sends to a server goes through open() or fetch(): form the URL from
// the base URL, GET it, check the status, read the body. A failure's kind names the step that
// failed (ErrorKind::noUrl, noAnswer, badStatus, unreadableBody) and its text the cause, so that
// each workflow words its own log lines from it.

// What follows the base URL in a request.
class Path {
 public:
  // Path pieces joined onto the base URL (url::join), each already escaped where it carries data.
  Path(std::initializer_list<std::string_view> pieces) : pieces_(pieces.begin(), pieces.end()) {}
  // A text written directly after the base URL, neither joined nor escaped.
  static Path verbatim(std::string_view text);

  // The URL below `baseUrl`; none where the base URL does not parse.
  std::optional<std::string> below(std::string_view baseUrl) const;

 private:
  Path() = default;
  std::vector<std::string> pieces_;
  std::optional<std::string> verbatim_;
};

// Which answers open() accepts (not named Status: Xlib defines that as a macro).
enum class Accept { onlyOk, anyStatus };

// GETs `path` below `baseUrl` through `client`; unless told `Accept::anyStatus`, an answer other
// than 200 fails ("status 404"). The body is the caller's to read or close.
Result<Response> open(const Client& client, std::string_view baseUrl, const Path& path,
                      Accept accept = Accept::onlyOk);
// open() in two steps, for a request sent before its answer is needed: send() now, open() with
// what it gave when the answer is wanted. Failures are those of open(), each at its step.
Request send(const Client& client, std::string_view baseUrl, const Path& path);
Result<Response> open(Request request, Accept accept = Accept::onlyOk);
// open() with the status 200, then the whole body, up to `limit` decoded bytes.
Result<std::string> fetch(const Client& client, std::string_view baseUrl, const Path& path, std::size_t limit);

// While it lives, every request and body read of every client that waits fails soon after
// `flag` turns true ("cancelled because the patcher is closing"), so that a task blocked on a
// stalled server ends when the program closes. Tasks that use the client end before it goes.
class CancelWhen {
 public:
  explicit CancelWhen(const std::atomic<bool>& flag);
  ~CancelWhen();
  CancelWhen(const CancelWhen&) = delete;
  CancelWhen& operator=(const CancelWhen&) = delete;
};

// Trust this PEM CA bundle (and nothing else) for TLS; tests point it at their own CA. An empty
// path restores the system store. Affects every request started afterwards, on every client.
void setCaBundleForTesting(std::string path);

// The stall limit of the default client's requests started afterwards, so that a test sees a
// stalled body fail without waiting a minute; zero restores the client's own.
void setDefaultStallTimeoutForTesting(std::chrono::milliseconds limit);

}  // namespace platform::http
