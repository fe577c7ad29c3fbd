// The one HTTP client: every outside call of the program goes through it. It holds the address rule on every
// hop (redirects are followed by our own loop), TLS 1.2 or later with the system's certificates, a total
// deadline per request, byte limits, cancellation, the user agent, and a hook for pinning a server's key.
#pragma once
#include "util/error.h"
#include "util/url.h"
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fy::http {

inline constexpr const char* kLauncherVersion = "2.0.0";
inline constexpr const char* kUserAgent = "FerrowyndLauncher/2.0.0";

using Headers = std::vector<std::pair<std::string, std::string>>;

// What the server's certificate looked like during the handshake.
struct CertInfo {
  std::string leafDer; // the server's own certificate, DER
  bool chainValid;     // whether its chain leads to a trusted authority (the name is not part of this)
};
// Decides on a server's certificate in place of the chain verification; the host name must still match
// the certificate, which the client checks afterwards, unless `certCheckOnly` is set. A refusal fails the
// request with kind CertRefused.
using CertCheck = std::function<bool(const CertInfo&)>;

struct ClientOptions {
  std::chrono::milliseconds timeout{20000}; // per request: every hop and the whole body
  std::string userAgent = kUserAgent;
  std::string caFile; // a certificate bundle to trust instead of the system's (tests, private services)
  CertCheck certCheck;
  // The hook alone decides: neither the chain nor the host name is checked. Only for a key pinned by its
  // owner, where the pin is a stronger promise than any authority's; without a hook it means nothing.
  bool certCheckOnly = false;
  // Asked before a redirect is followed, with the target; an error ends the request with that error.
  std::function<Result<>(std::string_view target)> onRedirect;
  std::function<Result<>(std::string_view)> addressRule = checkURL;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers; // kept for the original host only; a redirect elsewhere drops them
  std::string body;
  std::stop_token stop;
  std::optional<std::chrono::milliseconds> timeout; // tighter than the client's
  bool secretURL = false; // the address itself is a secret (a webhook): errors never repeat it
};

struct Response {
  int status = 0;
  std::string url; // after redirects
  Headers headers; // names in lower case
  std::string body;

  std::string header(std::string_view name) const; // first value, "" when absent
};

// Sees the final response's status and headers before any of its body; an error stops the transfer and
// becomes the result.
using OnHead = std::function<Result<>(const Response& head)>;
// Receives the body in pieces as they arrive; an error stops the transfer and becomes the result.
using OnChunk = std::function<Result<>(std::string_view chunk)>;

inline constexpr size_t kDefaultMaxBody = 64u << 20;
inline constexpr int kMaxRedirects = 9; // the tenth fails

class Client {
public:
  explicit Client(ClientOptions opts = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The whole body in memory; more than maxBytes fails with "response too large" (TooLarge).
  Result<Response> send(const Request& req, size_t maxBytes = kDefaultMaxBody);
  // The final response's body streamed to onChunk; the returned Response has an empty body.
  Result<Response> stream(const Request& req, const OnHead& onHead, const OnChunk& onChunk);

  const ClientOptions& options() const { return opts_; }

private:
  struct Pool;
  ClientOptions opts_;
  std::unique_ptr<Pool> pool_;
};

// The error text of a stopped request, with kind Canceled.
Error canceledError();

} // namespace fy::http
