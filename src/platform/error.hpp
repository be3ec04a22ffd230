#pragma once
// Error values: a text, an optional cause and a kind tag that callers can find anywhere in the
// chain. A wrapping error's text is its prefix followed by the cause's text.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class ErrorKind {
  generic,
  rollbackFailed,  // the self-update's swap failed and so did putting the old executable back
  // The step at which a request to a server failed (http::open and http::fetch).
  noUrl,           // the base URL gave no URL
  noAnswer,        // no answer came: connection, TLS or protocol failure, the redirect limit
  badStatus,       // the answer's status was not 200
  unreadableBody,  // the body failed, was cut short or passed its limit
};

class Error {
 public:
  explicit Error(std::string text, ErrorKind kind = ErrorKind::generic);

  // An error whose text is `prefix` followed by the cause's text, keeping the cause.
  static Error wrap(std::string_view prefix, Error cause, ErrorKind kind = ErrorKind::generic);
  // An error built from errno, as strerror words it, after `context` (e.g. "open foo: ").
  static Error fromErrno(std::string_view context, int errnum);

  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }
  // This error or the first one in its chain of causes with that kind, or null.
  const Error* find(ErrorKind kind) const;
  bool has(ErrorKind kind) const { return find(kind) != nullptr; }
  // Attaches a second, secondary failure (for example the rollback's own failure).
  Error& withSecondary(Error secondary);
  const Error* secondary() const { return secondary_.get(); }
  int errnum() const { return errnum_; }

 private:
  std::string text_;
  ErrorKind kind_;
  int errnum_ = 0;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const Error> secondary_;
};

// A result of an operation that can fail.
template <class T>
using Result = std::expected<T, Error>;
// An operation with no value: none on success.
using MaybeError = std::optional<Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace platform
