// Errors are values: every fallible operation returns Result<T>.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace fy {

// Kinds exist only for the fixed errors that callers test for; everything else is Other.
enum class ErrorKind {
  Other,
  NotFound,           // a file or resource that is simply absent
  TooLarge,           // more bytes than the caller accepts
  Canceled,           // the task's stop token fired
  Busy,               // another task holds the runner
  UnprotectedSession, // a stored secret without our prefix
  BadSession,         // a protected secret that does not decode
  KeyUnavailable,     // the store of a secret's key cannot be used now (a locked keyring): try again later
  ClientUpdateRejected,
  OptiFineMissing,
  HubUnreachable,
  HubStatus,
  HubKeyChanged, // the Hub's key is not the pinned one
  CertRefused,   // the HTTP client's certificate hook said no
  NetRefused,    // the peer refused the connection
  NetNoHost,     // the host name did not resolve
  NetTimeout,    // no answer in time
  NetReset,      // the peer cut the connection
  HttpStatus,    // the server answered with a status other than the one wanted; see code
};

struct Error {
  std::string text; // player-facing: lower case start, no final full stop
  ErrorKind kind = ErrorKind::Other;
  int code = 0; // the HTTP status for HttpStatus and HubStatus
  // The lower error a fixed text stands in front of (the Hub being unreachable), for whoever explains it.
  std::string detail;

  bool is(ErrorKind k) const { return kind == k; }
};

template <class T = void> using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text, ErrorKind kind = ErrorKind::Other) {
  return std::unexpected(Error{std::move(text), kind});
}
inline std::unexpected<Error> fail(Error e) {
  return std::unexpected(std::move(e));
}

// "prefix: inner text", keeping the inner kind so callers can still test for it.
inline Error wrap(std::string_view prefix, Error inner) {
  inner.text = std::string(prefix) + ": " + inner.text;
  return inner;
}

} // namespace fy

// Returns the error upward, else yields the value (GNU statement expression).
#define FY_TRY(expr)                                                                                         \
  ({                                                                                                         \
    auto&& fy_try_result_ = (expr);                                                                          \
    if (!fy_try_result_) return std::unexpected(std::move(fy_try_result_).error());                          \
    std::move(fy_try_result_).value();                                                                       \
  })

// For Result<void>.
#define FY_CHECK(expr)                                                                                       \
  do {                                                                                                       \
    auto&& fy_check_result_ = (expr);                                                                        \
    if (!fy_check_result_) return std::unexpected(std::move(fy_check_result_).error());                      \
  } while (0)
