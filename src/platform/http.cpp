#include "platform/http.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/url.hpp"

namespace platform::http {
namespace {

using Clock = std::chrono::steady_clock;

// One share for the whole process, holding only DNS answers: libcurl supports sharing them
// between threads that run transfers at the same time. Connections and TLS sessions stay with
// the handles of one thread (see IdleHandles). The share is never cleaned up, because background
// tasks may still be inside a transfer while the process exits.
class Share {
 public:
  Share() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    handle_ = curl_share_init();
    curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  CURLSH* handle() const { return handle_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->mutexes_[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->mutexes_[static_cast<std::size_t>(data)].unlock();
  }

  CURLSH* handle_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

Share& share() {
  static Share instance;
  return instance;
}

// What TLS trusts: the system's store as libcurl finds it by default (its bundle and its folder
// of hashed certificates), or a test's bundle alone. Loaded once into one OpenSSL store that
// every connection of every thread shares. Left to libcurl, this build reads the whole bundle
// again for each new connection whenever the folder is set, as it is by default: tens of
// milliseconds per connection, against a server that closes each one.
class Trust {
 public:
  // Gives `ctx` a reference to the shared store, loaded on first use; false when nothing could
  // be loaded.
  bool giveTo(SSL_CTX* ctx) {
    std::lock_guard lock(mutex_);
    if (!loaded_) load();
    if (!store_) return false;
    SSL_CTX_set1_cert_store(ctx, store_.get());
    return true;
  }

  void useBundle(std::string path) {
    std::lock_guard lock(mutex_);
    bundle_ = std::move(path);
    loaded_ = false;  // connections set up since keep their own reference to the old store
    ++generation_;
  }

  // Changes with every change of what is trusted: connections and TLS sessions made before
  // must not serve requests after it.
  unsigned generation() const { return generation_.load(); }

  // Gives `ctx` the shared store; runs while libcurl sets up each TLS connection.
  static CURLcode onSslContext(CURL*, void* ctx, void* self) {
    return static_cast<Trust*>(self)->giveTo(static_cast<SSL_CTX*>(ctx)) ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
  }

 private:
  struct StoreDeleter {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
  };

  void load() {
    std::string file = bundle_, folder;
    if (file.empty()) {
      // libcurl's own defaults, as it would use them on a handle left alone.
      std::unique_ptr<CURL, void (*)(CURL*)> probe(curl_easy_init(), curl_easy_cleanup);
      char* info = nullptr;
      char* path = nullptr;
      if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &info) == CURLE_OK && info) file = info;
      if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &path) == CURLE_OK && path) folder = path;
    }
    std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
    bool any = false;
    if (store && !file.empty()) any |= X509_STORE_load_file(store.get(), file.c_str()) == 1;
    // The folder is looked up lazily, one certificate by subject when a chain needs it.
    if (store && !folder.empty()) any |= X509_STORE_load_path(store.get(), folder.c_str()) == 1;
    // As libcurl sets up the stores it makes itself.
    if (store) X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    // OpenSSL fills each certificate's cache of its extensions on first use, which connections
    // on two threads may otherwise do at once; filled here, before any connection shares it.
    if (store) {
      STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store.get());
      for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
        if (X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)))
          X509_check_purpose(certificate, -1, 0);
    }
    store_.reset(any ? store.release() : nullptr);
    loaded_ = true;
  }

  std::mutex mutex_;
  std::atomic<unsigned> generation_{0};
  std::string bundle_;  // empty: the system's store
  bool loaded_ = false;
  std::unique_ptr<X509_STORE, StoreDeleter> store_;
};

Trust& trust() {
  static Trust instance;
  return instance;
}

// The flag that cancels every transfer once true (CancelWhen); null while none is set.
std::atomic<const std::atomic<bool>*> cancelFlag{nullptr};

bool cancelled() {
  const std::atomic<bool>* flag = cancelFlag.load();
  return flag != nullptr && flag->load();
}

constexpr std::string_view kCancelled = "cancelled because the patcher is closing";

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// The libcurl handles of one transfer. The multi handle keeps the connections (its connection
// cache), the easy handle the TLS sessions; neither holds anything of the request once reset.
struct Handles {
  std::unique_ptr<CURLM, MultiDeleter> multi;  // first, so destroyed after the easy handle
  std::unique_ptr<CURL, EasyDeleter> easy;
  unsigned trustGeneration = 0;  // what was trusted when they were made
};

// Handles that finished a transfer, kept by the thread that finished it, so that its next
// request goes out on the same connection. Per thread because libcurl does not support sharing
// a connection cache between threads that run at the same time; a Body handed to another thread
// simply gives its handles to that one. A thread's handles close their connections when it ends.
class IdleHandles {
 public:
  ~IdleHandles() { gone = true; }

  static std::optional<Handles> take() {
    if (gone) return std::nullopt;
    auto& idle = mine().handles_;
    std::erase_if(idle, [](const Handles& h) { return h.trustGeneration != trust().generation(); });
    if (idle.empty()) return std::nullopt;
    Handles h = std::move(idle.back());
    idle.pop_back();
    return h;
  }

  // Keeps a few: one suffices for requests in a row; more only while bodies overlap. Handles
  // whose transfer was cut short have lost their connection, so they are taken last.
  static void put(Handles h, bool keptConnection) {
    if (gone) return;  // during this thread's exit: closed here
    auto& idle = mine().handles_;
    if (idle.size() == kKeep) idle.erase(idle.begin());
    idle.insert(keptConnection ? idle.end() : idle.begin(), std::move(h));
  }

 private:
  static constexpr std::size_t kKeep = 4;
  static IdleHandles& mine() {
    thread_local IdleHandles instance;
    return instance;
  }
  // Trivially destructible, so still readable after `instance` is gone (a Body destroyed late
  // in the thread's exit).
  static thread_local bool gone;

  std::vector<Handles> handles_;  // the next to take last
};

thread_local bool IdleHandles::gone = false;

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char p, char t) { return std::tolower(static_cast<unsigned char>(t)) == p; });
}

// One GET, driven from the thread that reads it: a multi handle of its own runs the easy handle
// only while a caller waits in get() or read(), so an unread body holds back the connection
// instead of filling memory. Once the transfer has ended, its handles go back to the idle ones
// of the thread that ended it; what was received beyond the caller's buffer stays here.
class Transfer final : public Body {
 public:
  Transfer(std::string url, const ClientOptions& options)
      : url_(std::move(url)), options_(options), secure_(startsWithNoCase(url_, "https:")) {}

  ~Transfer() override { release(); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Sends the request as far as the connection allows without waiting; answer() waits for the
  // rest. Between the two the server can work on it while the caller does something else.
  MaybeError send() {
    if (cancelled()) return failure(kCancelled);
    if (auto idle = IdleHandles::take()) {
      handles_ = std::move(*idle);
    } else {
      handles_.multi.reset(curl_multi_init());
      handles_.easy.reset(curl_easy_init());
      if (!handles_.multi || !handles_.easy) {
        handles_ = {};
        return failure("cannot create a transfer");
      }
      curl_easy_setopt(handles_.easy.get(), CURLOPT_SHARE, share().handle());
      handles_.trustGeneration = trust().generation();
    }
    CURL* e = handles_.easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    // Every transfer has a multi handle of its own, so HTTP/2 could not multiplex anyway.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A request that starts encrypted stays encrypted: one redirect to plain text would let
    // anyone on the path replace the answer.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure_ ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 9L);  // ten requests in all
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "starwake-patcher");
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 128L * 1024);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
    if (options_.requestTimeout.count() > 0)
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.requestTimeout.count()));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl loads nothing itself; the shared store comes in through the context hook.
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Trust::onSslContext);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &trust());
    // Every encoding this libcurl decodes is decoded, whatever the server sends unasked; the
    // request asks for none, since servers that compress on the fly spend more time on game
    // files (mostly incompressible) than the transfer saves.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "identity");
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer_.data());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::onConnected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
    if (curl_multi_add_handle(handles_.multi.get(), e) != CURLM_OK) return failure("cannot start the transfer");
    added_ = true;
    // On a kept connection this writes the request; on a new one it starts connecting. What it
    // ends with, libcurl keeps for answer() to read.
    int running = 0;
    curl_multi_perform(handles_.multi.get(), &running);
    return std::nullopt;
  }

  // Waits for the final answer's headers (or its first bytes) of the request sent.
  MaybeError answer() {
    // Also one sent before the close, whose answer may have come meanwhile.
    if (cancelled()) finish(failure(kCancelled));
    lastByte_ = Clock::now();
    drive([this] { return finalHeaders_ || bodyStarted_; });
    // Once the final answer has begun, its failures belong to reading the body.
    if (!finalHeaders_ && !bodyStarted_) return error_ ? error_ : failure("no answer");
    return std::nullopt;
  }

  int status() const {
    if (!handles_.easy) return status_;
    long code = 0;
    curl_easy_getinfo(handles_.easy.get(), CURLINFO_RESPONSE_CODE, &code);
    return static_cast<int>(code);
  }

  ReadResult read(std::span<std::byte> buffer) override {
    std::size_t n = std::min(buffer.size(), pending_.size() - pendingAt_);
    if (n > 0) std::memcpy(buffer.data(), pending_.data() + pendingAt_, n);
    pendingAt_ += n;
    if (pendingAt_ == pending_.size()) {
      pending_.clear();
      pendingAt_ = 0;
    }
    dest_ = buffer;
    filled_ = n;
    if (paused_ && filled_ < dest_.size() && !done_ && pending_.empty()) {
      // Hands over what libcurl held back, through onBody, before anything more is received.
      paused_ = false;
      if (curl_easy_pause(handles_.easy.get(), CURLPAUSE_CONT) != CURLE_OK) finish(failure("cannot resume the transfer"));
    }
    if (filled_ < dest_.size() && !done_) {
      lastByte_ = Clock::now();  // the stall clock runs only while someone waits
      drive([this] { return filled_ == dest_.size(); });
    }
    ReadResult result;
    result.n = filled_;
    dest_ = {};
    filled_ = 0;
    if (done_ && pending_.empty()) {
      if (error_)
        result.error = *error_;
      else
        result.end = true;
    }
    return result;
  }

 private:
  Error failure(std::string_view what) const { return Error("GET " + url_ + ": " + std::string(what)); }

  // The cause in our words: libcurl's own texts name its internals ("Out of memory" for a
  // header too large, "Protocol not supported" for the redirect we refuse).
  std::string describe(CURLcode code) const {
    switch (code) {
      case CURLE_UNSUPPORTED_PROTOCOL:
        if (secure_ && startsWithNoCase(location_, "http:")) return "redirect from https to http refused: " + location_;
        return "redirect to a protocol other than http and https refused: " + location_;
      case CURLE_TOO_MANY_REDIRECTS:
        return "too many redirects in a row";
      case CURLE_URL_MALFORMAT:
        return "not a valid URL";
      case CURLE_COULDNT_RESOLVE_PROXY:
        return "cannot find the address of the proxy";
      case CURLE_COULDNT_RESOLVE_HOST:
        return "cannot find the address of the server";
      case CURLE_COULDNT_CONNECT:
        return "cannot connect to the server";
      case CURLE_OPERATION_TIMEDOUT:
        if (!connected_) return "no connection to the server within " + std::to_string(options_.connectTimeout.count()) + " ms";
        return "the request took longer than its limit of " + std::to_string(options_.requestTimeout.count()) + " ms";
      case CURLE_PEER_FAILED_VERIFICATION:
        return "the server's certificate is not trusted or not made out to this host";
      case CURLE_SSL_CACERT_BADFILE:
        return "cannot load the trusted certificate authorities";
      case CURLE_SSL_CONNECT_ERROR:
        return "the secure connection could not be set up";
      case CURLE_SEND_ERROR:
        return "the connection failed while sending the request";
      case CURLE_RECV_ERROR:
        return "the connection failed while receiving the answer";
      case CURLE_GOT_NOTHING:
        return "the server closed the connection without answering";
      case CURLE_PARTIAL_FILE:
        return "the body ended before its announced length";
      case CURLE_WEIRD_SERVER_REPLY:
      case CURLE_HTTP2:
      case CURLE_HTTP2_STREAM:
        return "the server's answer is not valid HTTP";
      case CURLE_BAD_CONTENT_ENCODING:
        return "the body's content encoding \"" + encoding_ + "\" is corrupt or not supported";
      case CURLE_OUT_OF_MEMORY:
        // libcurl's limits on the way in: a header past its 100 KiB, and 64 MiB decoded from
        // one read of a compressed body while it is held back.
        if (!finalHeaders_) return "the response header is too large";
        if (!encoding_.empty()) return "the body's content encoding \"" + encoding_ + "\" expands too far at once";
        return "out of memory";
      default:
        return std::string("transfer failed (") + curl_easy_strerror(code) + ")";
    }
  }

  // Hands the handles on, with the connection if the transfer ended cleanly (libcurl closes one
  // left in the middle of a body).
  void release() {
    if (!handles_.easy) return;
    if (added_) curl_multi_remove_handle(handles_.multi.get(), handles_.easy.get());
    added_ = false;
    // Nothing in an idle handle may point back at this transfer. One dropped while paused may
    // still hold decoded bytes: it is not used again.
    curl_easy_reset(handles_.easy.get());
    if (!paused_) IdleHandles::put(std::move(handles_), done_ && !error_);
    handles_ = {};
  }

  template <class Enough>
  void drive(Enough enough) {
    driveUntil(enough);
    if (done_) release();
  }

  template <class Enough>
  void driveUntil(Enough enough) {
    CURLM* multi = handles_.multi.get();
    while (!done_ && !enough()) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        finish(failure(curl_multi_strerror(mc)));
        return;
      }
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURLcode code = message->data.result;
        finish(code == CURLE_OK ? MaybeError() : failure(describe(code)));
      }
      if (done_ || enough()) return;
      if (cancelled()) {
        finish(failure(kCancelled));
        return;
      }
      // Until a connection stands, the connect limit applies instead.
      auto waited = connected_ ? Clock::now() - lastByte_ : Clock::duration::zero();
      if (waited >= options_.stallTimeout) {
        finish(failure("no data received for " + std::to_string(options_.stallTimeout.count()) + " ms"));
        return;
      }
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(options_.stallTimeout - waited);
      // Often enough to see a cancel soon while one can come.
      const long long most = cancelFlag.load() != nullptr ? 50 : 1000;
      int waitMs = static_cast<int>(std::clamp<long long>(wait.count() + 1, 1, most));
      curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    }
  }

  void finish(MaybeError error) {
    done_ = true;
    error_ = std::move(error);
    status_ = status();
  }

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    std::size_t total = size * count;
    const auto* bytes = reinterpret_cast<const std::byte*>(data);
    // A compressed body expands within one read from the network: gzip up to a thousandfold
    // (128 MiB from a 128 KiB read), brotli and zstd without a useful bound. Past kMostPending
    // held here, the rest waits in libcurl (which gives up past 64 MiB) until the caller asks for
    // it, so that a hostile body costs a bounded amount of memory and any gzip body passes.
    if (t.filled_ == t.dest_.size() && t.pending_.size() - t.pendingAt_ >= kMostPending) {
      t.paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t.bodyStarted_ = true;
    t.lastByte_ = Clock::now();
    std::size_t take = std::min(total, t.dest_.size() - t.filled_);
    if (take > 0) std::memcpy(t.dest_.data() + t.filled_, bytes, take);
    t.filled_ += take;
    t.pending_.insert(t.pending_.end(), bytes + take, bytes + total);
    return total;
  }

  // Runs once a connection (TLS included) stands, before each request, redirects too.
  static int onConnected(void* self, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(self);
    t.connected_ = true;
    t.lastByte_ = Clock::now();
    return CURL_PREREQFUNC_OK;
  }

  // Tells the final answer's headers from those of redirects that libcurl follows.
  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    std::size_t total = size * count;
    std::string_view line(data, total);
    t.lastByte_ = Clock::now();
    if (line.starts_with("HTTP/")) {
      std::size_t space = line.find(' ');
      t.blockStatus_ = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
      t.blockHasLocation_ = false;
      t.encoding_.clear();
    } else if (startsWithNoCase(line, "location:")) {
      t.blockHasLocation_ = true;
      t.location_ = headerValue(line);
    } else if (startsWithNoCase(line, "content-encoding:")) {
      t.encoding_ = headerValue(line);
    } else if (line == "\r\n" || line == "\n") {
      bool followed = t.blockStatus_ >= 300 && t.blockStatus_ < 400 && t.blockHasLocation_;
      if (t.blockStatus_ >= 200 && !followed) t.finalHeaders_ = true;
    }
    return total;
  }

  // The value of a header line, without the name and the white space around it.
  static std::string headerValue(std::string_view line) {
    line.remove_prefix(std::min(line.find(':') + 1, line.size()));
    auto first = line.find_first_not_of(" \t");
    auto last = line.find_last_not_of(" \t\r\n");
    return first == std::string_view::npos ? std::string() : std::string(line.substr(first, last - first + 1));
  }

  std::string url_;
  ClientOptions options_;
  const bool secure_;
  std::string location_;  // of the last redirect
  std::string encoding_;  // Content-Encoding of the answer being received
  Handles handles_;  // empty once released
  bool added_ = false;
  std::array<char, CURL_ERROR_SIZE> errorBuffer_{};

  std::span<std::byte> dest_;  // the caller's buffer during read()
  std::size_t filled_ = 0;
  static constexpr std::size_t kMostPending = std::size_t{128} << 20;
  std::vector<std::byte> pending_;  // received beyond the caller's buffer
  bool paused_ = false;             // libcurl holds back the rest until read() resumes it
  std::size_t pendingAt_ = 0;

  int blockStatus_ = 0;
  bool blockHasLocation_ = false;
  bool finalHeaders_ = false;
  bool bodyStarted_ = false;
  bool connected_ = false;
  bool done_ = false;
  int status_ = 0;
  MaybeError error_;
  Clock::time_point lastByte_;
};

}  // namespace

struct Client::Impl {
  ClientOptions options;
  bool isDefault = false;
};

namespace {
std::atomic<long long> defaultStallTimeoutMs{0};  // zero: the default client's own

Error notAValidUrl(std::string_view text, ErrorKind kind = ErrorKind::generic) {
  return Error("GET \"" + std::string(text) + "\": not a valid URL", kind);
}
}  // namespace

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>(Impl{options})) { share(); }

Client::~Client() = default;

struct Request::State {
  std::unique_ptr<Transfer> transfer;
  std::optional<Error> error;  // instead of a transfer: why none was sent
};

Request::Request(Error error) : state_(std::make_unique<State>(State{nullptr, std::move(error)})) {}
Request::Request(std::unique_ptr<State> state) : state_(std::move(state)) {}
Request::Request(Request&&) noexcept = default;
Request& Request::operator=(Request&&) noexcept = default;
Request::~Request() = default;

Result<Response> Request::answer() {
  if (!state_) return fail("GET: no request");
  std::unique_ptr<State> state = std::move(state_);
  if (state->error) return fail(std::move(*state->error));
  if (auto error = state->transfer->answer()) return fail(std::move(*error));
  int status = state->transfer->status();
  return Response{status, std::move(state->transfer)};
}

Request Client::send(std::string_view url) const {
  std::string text(url);
  auto parts = url::parse(text);
  if (!parts) return Request(notAValidUrl(text));
  if (parts->scheme != "http" && parts->scheme != "https")
    return Request(Error("GET " + text + ": unsupported protocol scheme \"" + parts->scheme + "\""));
  ClientOptions options = impl_->options;
  if (long long ms = defaultStallTimeoutMs.load(); impl_->isDefault && ms > 0)
    options.stallTimeout = std::chrono::milliseconds(ms);
  // A space is allowed in a path, but not on the wire.
  auto transfer = std::make_unique<Transfer>(url::escapeSpaces(text), options);
  if (auto error = transfer->send()) return Request(std::move(*error));
  return Request(std::make_unique<Request::State>(Request::State{std::move(transfer), std::nullopt}));
}

Result<Response> Client::get(std::string_view url) const { return send(url).answer(); }

const Client& Client::defaultClient() {
  // Kept to the very end: background tasks may still send requests while the process exits.
  static const Client* const client = [] {
    auto c = std::make_unique<Client>();
    c->impl_->isDefault = true;
    return c.release();
  }();
  return *client;
}

Result<std::string> readAll(Body& body, std::size_t limit) {
  std::string out;
  std::vector<std::byte> buffer(64 * 1024);
  for (;;) {
    ReadResult piece = body.read(buffer);
    if (piece.n > limit - out.size()) return fail("body larger than " + std::to_string(limit) + " bytes");
    out.append(reinterpret_cast<const char*>(buffer.data()), piece.n);
    if (piece.error) return fail(std::move(*piece.error));
    if (piece.end) return out;
  }
}

Path Path::verbatim(std::string_view text) {
  Path path;
  path.verbatim_ = std::string(text);
  return path;
}

std::optional<std::string> Path::below(std::string_view baseUrl) const {
  if (verbatim_) return std::string(baseUrl) + *verbatim_;
  return url::join(baseUrl, std::vector<std::string_view>(pieces_.begin(), pieces_.end()));
}

Request send(const Client& client, std::string_view baseUrl, const Path& path) {
  auto url = path.below(baseUrl);
  // A base URL that cannot take the path is reported as a request for the empty address, the
  // text the log has always shown for it.
  if (!url) return Request(notAValidUrl("", ErrorKind::noUrl));
  return client.send(*url);
}

Result<Response> open(const Client& client, std::string_view baseUrl, const Path& path, Accept accept) {
  return open(send(client, baseUrl, path), accept);
}

Result<Response> open(Request request, Accept accept) {
  auto response = request.answer();
  if (!response && response.error().kind() == ErrorKind::noUrl) return fail(std::move(response.error()));
  if (!response) return fail(Error::wrap("", std::move(response.error()), ErrorKind::noAnswer));
  if (accept == Accept::onlyOk && response->status != 200)
    return fail(Error("status " + std::to_string(response->status), ErrorKind::badStatus));
  return response;
}

Result<std::string> fetch(const Client& client, std::string_view baseUrl, const Path& path, std::size_t limit) {
  auto response = open(client, baseUrl, path);
  if (!response) return fail(std::move(response.error()));
  auto body = readAll(*response->body, limit);
  if (!body) return fail(Error::wrap("", std::move(body.error()), ErrorKind::unreadableBody));
  return body;
}

void setDefaultStallTimeoutForTesting(std::chrono::milliseconds limit) { defaultStallTimeoutMs = limit.count(); }

void setCaBundleForTesting(std::string path) { trust().useBundle(std::move(path)); }

CancelWhen::CancelWhen(const std::atomic<bool>& flag) { cancelFlag.store(&flag); }

CancelWhen::~CancelWhen() { cancelFlag.store(nullptr); }

}  // namespace platform::http
