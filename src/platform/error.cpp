/*
 * Builds error values and walks their cause chains: wrap() keeps the cause as a shared link and
 * copies its errno number, so find() can reach inner kinds from the outer error.
 */
#include "platform/error.hpp"

#include <cstring>

namespace platform {

Error::Error(std::string text, ErrorKind kind) : text_(std::move(text)), kind_(kind) {}

Error Error::wrap(std::string_view prefix, Error cause, ErrorKind kind) {
  Error e(std::string(prefix) + cause.text(), kind);
  // The errno number passes upward, so errnum() on a wrapper still reports the innermost code.
  e.errnum_ = cause.errnum_;
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::fromErrno(std::string_view context, int errnum) {
  Error e(std::string(context) + std::strerror(errnum));
  e.errnum_ = errnum;
  return e;
}

const Error* Error::find(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->kind_ == kind) return e;
  }
  return nullptr;
}

Error& Error::withSecondary(Error secondary) {
  secondary_ = std::make_shared<const Error>(std::move(secondary));
  return *this;
}

}  // namespace platform
