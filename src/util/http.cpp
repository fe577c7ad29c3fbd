/*
 * Runs HTTP requests through libcurl's easy interface, one perform per hop, following redirects in
 * its own loop so the address rule, header stripping and method rewriting apply to every hop.
 * Client::stream fills a fresh Transfer for each hop and passes its address to curl's header,
 * body, progress and TLS callbacks, which read the hooks from it and write back the parsed head,
 * whether the body is delivered, and why a callback stopped. After a successful request the easy
 * handle goes back to a small Pool for reuse. send is stream with a collecting chunk callback and
 * a byte cap.
 */
#include "util/http.h"

#include "util/text.h"

#include <cerrno>
#include <curl/curl.h>
#include <mutex>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace fy::http {

namespace {

using Clock = std::chrono::steady_clock;

struct CurlInit {
  CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// curl_global_init has to run before any handle exists; a function-local static runs it once, on
// the first Client, with thread-safe construction.
void ensureCurl() {
  static CurlInit once;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The five codes that carry a Location to follow; 300 and 304 are not among them.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool hasLocation(const Response& head) {
  for (const auto& [name, value] : head.headers)
    if (name == "location" && !value.empty()) return true;
  return false;
}

bool hasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// State of one hop, shared with curl's callbacks.
struct Transfer {
  Response head;
  bool headDone = false;
  bool delivering = false; // the body belongs to the final response
  const OnHead* onHead = nullptr;
  const OnChunk* onChunk = nullptr;
  std::optional<Error> stopReason; // why a callback stopped the transfer
  std::stop_token stop;
  const CertCheck* certCheck = nullptr;
  bool certRefused = false;
};

// curl calls this for every header line of every answer on the hop, interim ones included, with
// size*n bytes and no terminating NUL; returning any other count aborts the transfer.
size_t onHeaderLine(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) answer or the real one. Start over.
    t->head.headers.clear();
    t->head.status = 0;
    auto sp = line.find(' ');
    // Reads the three characters after the first space; a non-digit sets code to -1, ends the loop
    // and leaves status 0. For "HTTP/1.1 404 Not Found" the space is at 8 and the digits give 404.
    if (sp != std::string_view::npos && sp + 4 <= line.size()) {
      int code = 0;
      for (size_t i = sp + 1; i < sp + 4 && code >= 0; ++i)
        code = std::isdigit(static_cast<unsigned char>(line[i])) ? code * 10 + (line[i] - '0') : -1;
      t->head.status = std::max(code, 0);
    }
    t->headDone = false;
    return size * n;
  }
  std::string_view trimmed = trimSpace(line);
  // The blank line that closes a header block; after a 1xx block status is below 200, so interim
  // answers never reach onHead or switch on delivery.
  if (trimmed.empty()) {
    if (t->head.status >= 200) {
      t->headDone = true;
      // Only a redirect that names where to go is followed; one without a Location is the final answer, and
      // its status is the caller's to judge.
      t->delivering = !isRedirect(t->head.status) || !hasLocation(t->head);
      if (t->delivering && t->onHead && *t->onHead) {
        if (auto r = (*t->onHead)(t->head); !r) {
          t->stopReason = r.error();
          // Returning 0 makes curl abort; stopReason lets stream return the hook's own error
          // instead of curl's code.
          return 0;
        }
      }
    }
    return size * n;
  }
  // Lines without a colon are dropped; names are lower-cased so hasLocation can compare with
  // "location" directly.
  auto colon = trimmed.find(':');
  if (colon != std::string_view::npos)
    t->head.headers.emplace_back(toLowerASCII(trimmed.substr(0, colon)),
                                 std::string(trimSpace(trimmed.substr(colon + 1))));
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (!t->delivering) return len; // the body of a redirect is of no interest
  // Without a chunk callback the body is still accepted, so the transfer runs to its end.
  if (t->onChunk && *t->onChunk) {
    if (auto r = (*t->onChunk)(std::string_view(data, len)); !r) {
      t->stopReason = r.error();
      return 0;
    }
  }
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A nonzero return makes curl abort with CURLE_ABORTED_BY_CALLBACK, which stream reports as
  // canceled; this is how a stop request ends a stalled transfer.
  return t->stop.stop_requested() ? 1 : 0;
}

// Takes the place of OpenSSL's own chain check: the chain is still verified only to fill
// chainValid, the leaf is serialized to DER, and the client's hook decides.
int verifyPeer(X509_STORE_CTX* store, void* arg) {
  // The transfer that opened this connection: the handshake runs inside its perform.
  auto* t = static_cast<Transfer*>(arg);
  const CertCheck* check = t->certCheck;
  int ok = X509_verify_cert(store);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  std::string der;
  if (leaf) {
    // With a null output i2d_X509 only returns the length; the second call fills der and advances
    // p.
    int len = i2d_X509(leaf, nullptr);
    if (len > 0) {
      der.resize(static_cast<size_t>(len));
      auto* p = reinterpret_cast<unsigned char*>(der.data());
      i2d_X509(leaf, &p);
    }
  }
  // A leaf that cannot be serialized is refused without asking the hook; check is non-null because
  // onSslContext is installed only when certCheck is set.
  bool accept = !der.empty() && (*check)(CertInfo{der, ok == 1});
  if (accept) {
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  // Marks the refusal so stream can report kind CertRefused instead of curl's TLS failure text.
  t->certRefused = true;
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

CURLcode onSslContext(CURL*, void* sslctx, void* arg) {
  // arg is the hop's Transfer, passed through CURLOPT_SSL_CTX_DATA.
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslctx), verifyPeer, arg);
  return CURLE_OK;
}

// Callers explain a failed connection by what happened, not by the wording of the library's message.
ErrorKind transportKind(CURL* c, CURLcode rc) {
  long osErr = 0;
  // The OS errno of the failed call tells a refused port or a reset connection apart from other
  // failures of the same curl code.
  curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &osErr);
  switch (rc) {
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
    return ErrorKind::NetNoHost;
  case CURLE_OPERATION_TIMEDOUT:
    return ErrorKind::NetTimeout;
  case CURLE_COULDNT_CONNECT:
    return osErr == ECONNREFUSED ? ErrorKind::NetRefused : ErrorKind::Other;
  case CURLE_RECV_ERROR:
  case CURLE_SEND_ERROR:
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_GOT_NOTHING:
    return osErr == ECONNRESET || osErr == EPIPE ? ErrorKind::NetReset : ErrorKind::Other;
  default:
    return ErrorKind::Other;
  }
}

std::string sameCaseMethod(const std::string& m) {
  // "Get", "Post": the way request errors name the call.
  std::string out = toLowerASCII(m);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// Lower-cases the first letter of a message, but leaves words such as "SSL" or "OpenSSL/3" alone.
std::string lowerFirst(std::string s) {
  // Only the first word, up to a space, slash or colon, is inspected: "SSL connect error" stays,
  // "Failed to connect" becomes "failed to connect", and a one-letter first word is always
  // lowered.
  size_t end = s.find_first_of(" /:");
  std::string_view first = std::string_view(s).substr(0, end);
  bool acronym = first.size() > 1 && std::any_of(first.begin() + 1, first.end(), [](char c) {
                   return std::isupper(static_cast<unsigned char>(c));
                 });
  if (!s.empty() && !acronym) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

Error requestError(const std::string& method, const std::string& url, std::string reason,
                   bool secretURL = false) {
  reason = lowerFirst(std::move(reason));
  // With secretURL the message is the reason alone, so the address never appears.
  if (secretURL) return Error{reason};
  return Error{sameCaseMethod(method) + " " + quote(url) + ": " + reason};
}

std::string hostOf(const std::string& url) {
  auto u = parseURL(url);
  // Compares hostname, port and scheme, so another port or an https to http switch counts as
  // another host; an unparseable URL gives "", which matches only another unparseable one.
  return u ? u->hostname() + ":" + u->port() + ":" + u->scheme : std::string();
}

} // namespace

std::string Response::header(std::string_view name) const {
  // Case-insensitive, and the first match wins.
  for (const auto& [k, v] : headers)
    if (equalFoldASCII(k, name)) return v;
  return {};
}

Error canceledError() {
  return Error{"context canceled", ErrorKind::Canceled};
}

struct Client::Pool {
  std::mutex mu;
  std::vector<Easy> idle;

  // The lock covers only the idle list; a new handle is made outside it and may be null, which
  // stream checks.
  Easy take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        Easy e = std::move(idle.back());
        idle.pop_back();
        curl_easy_reset(e.get()); // keeps live connections and TLS sessions
        return e;
      }
    }
    return Easy(curl_easy_init());
  }
  void give(Easy e) {
    std::lock_guard lock(mu);
    // At most 16 handles are kept; the rest are freed by their deleter as e leaves scope.
    if (idle.size() < 16) idle.push_back(std::move(e));
  }
};

Client::Client(ClientOptions opts) : opts_(std::move(opts)), pool_(std::make_unique<Pool>()) {
  ensureCurl();
}
Client::~Client() = default;

Result<Response> Client::stream(const Request& req, const OnHead& onHead, const OnChunk& onChunk) {
  // Checked before any network work, so no header that could add lines to the request is ever
  // sent; a colon in a name is refused as well.
  for (const auto& [k, v] : req.headers)
    if (hasLineBreak(k) || hasLineBreak(v) || k.find(':') != std::string::npos)
      return fail("request header " + quote(k) + " contains a line break");

  // One deadline for all hops, from the tighter of the two: a 300 ms request timeout against the
  // default 20 s gives 300 ms in total.
  auto limit = req.timeout ? std::min(*req.timeout, opts_.timeout) : opts_.timeout;
  auto deadline = Clock::now() + limit;
  std::string method = req.method.empty() ? "GET" : req.method;
  // Copies, because a redirect rewrites url, method, body and headers for the next hop.
  std::string url = req.url;
  std::string body = req.body;
  Headers headers = req.headers;
  const std::string firstHost = hostOf(url);

  Easy easy = pool_->take();
  if (!easy) return fail("could not start a network request");
  CURL* c = easy.get();

  for (int redirects = 0;; ++redirects) {
    if (req.stop.stop_requested()) return fail(canceledError());
    // The rule sees the original URL and every redirect target; a first-hop refusal returns the
    // rule's own error, a later one is wrapped with method and URL.
    if (auto ok = opts_.addressRule ? opts_.addressRule(url) : Result<>{}; !ok) {
      if (req.secretURL) return fail("the address is not allowed");
      return fail(redirects == 0 ? ok.error() : requestError(method, url, ok.error().text));
    }
    // Each hop gets only what is left of the deadline as its curl timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fail(requestError(method, url, "timeout awaiting response", req.secretURL));

    // The callbacks hold this address, so it lives across the perform of this hop only.
    Transfer t;
    t.onHead = &onHead;
    t.onChunk = &onChunk;
    t.stop = req.stop;
    t.certCheck = opts_.certCheck ? &opts_.certCheck : nullptr;

    Slist list;
    // An empty "Expect:" keeps curl from adding Expect: 100-continue to requests with a body; the
    // list is released before each append and taken back from its result.
    list.reset(curl_slist_append(nullptr, "Expect:"));
    for (const auto& [k, v] : headers) {
      std::string line = k + ": " + v;
      if (v.empty()) line = k + ";"; // curl's way of sending an empty value
      list.reset(curl_slist_append(list.release(), line.c_str()));
    }
    char errbuf[CURL_ERROR_SIZE] = {0};

    // Clears every option of the previous hop or request, which could otherwise carry over.
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // curl must not follow redirects itself, or the address rule and header stripping would be
    // skipped.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // Host name checking is off only when a hook exists and certCheckOnly is set.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, opts_.certCheck && opts_.certCheckOnly ? 0L : 2L);
    if (!opts_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, opts_.caFile.c_str());
    if (t.certCheck) {
      curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
      curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &t);
      // A resumed session skips the check; every connection of a pinned client is checked afresh.
      curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }
    curl_easy_setopt(c, CURLOPT_USERAGENT, opts_.userAgent.c_str());
    // An empty string asks for every encoding curl supports and decodes it, so chunks arrive
    // decoded.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE,
                     65536L); // fewer, larger pieces: the download layer writes 64 KiB chunks
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    if (method == "GET") {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
      // POSTFIELDS points into body, which lives across the perform.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }

    CURLcode rc = curl_easy_perform(c);
    // The header list is freed when list leaves scope at the end of the hop, so the handle must
    // not keep pointing at it, above all once it returns to the pool.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    // A callback's own error wins over curl's code, then a callback abort counts as cancellation,
    // and a stop request that coincides with another failure is reported as canceled too.
    if (t.stopReason) return fail(*t.stopReason);
    if (rc == CURLE_ABORTED_BY_CALLBACK) return fail(canceledError());
    if (rc != CURLE_OK) {
      if (req.stop.stop_requested()) return fail(canceledError());
      std::string reason = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      if (t.certRefused) {
        Error e = requestError(method, url, "the server's certificate was refused", req.secretURL);
        e.kind = ErrorKind::CertRefused;
        return fail(std::move(e));
      }
      if (rc == CURLE_OPERATION_TIMEDOUT) reason = "timeout: " + reason;
      if (req.secretURL) {
        // curl's own message may repeat the address; keep only the kind of failure.
        reason = curl_easy_strerror(rc);
        if (rc == CURLE_OPERATION_TIMEDOUT) reason = "timeout";
      }
      Error e = requestError(method, url, reason, req.secretURL);
      e.kind = transportKind(c, rc);
      return fail(std::move(e));
    }

    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    // curl's response code replaces the one parsed from the status line.
    t.head.status = static_cast<int>(code);
    char* next = nullptr;
    // curl works out the Location's target against the current URL without following it; null or
    // empty means there is nothing to follow.
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
    if (isRedirect(t.head.status) && next && *next) {
      // redirects counts hops already followed, so the ninth redirect is followed and the tenth
      // fails, as /hop/9 and /hop/10 in the tests show.
      if (redirects >= kMaxRedirects)
        return fail(requestError(method, url, "too many redirects", req.secretURL));
      std::string target = next;
      if (opts_.onRedirect)
        if (auto ok = opts_.onRedirect(target); !ok) return fail(ok.error());
      if (hostOf(target) != firstHost) headers.clear(); // keys and tokens stay with their own host
      // 303 always, and 301 or 302 after POST, continue as GET without body, while HEAD stays
      // HEAD; 307 and 308 keep method and body.
      if (t.head.status == 303 || ((t.head.status == 301 || t.head.status == 302) && method == "POST")) {
        if (method != "HEAD") method = "GET";
        body.clear();
      }
      url = std::move(target);
      continue;
    }
    // A Location curl could not turn into an address: neither followed nor a body to hand over.
    if (isRedirect(t.head.status) && !t.delivering)
      return fail(requestError(method, url,
                               "HTTP " + std::to_string(t.head.status) + " without a usable Location",
                               req.secretURL));
    if (!t.headDone && onHead) {
      // A body-less answer whose head never reached the callback (for example HEAD).
      if (auto r = onHead(t.head); !r) return fail(r.error());
    }
    // The last hop's address, where the body came from.
    t.head.url = url;
    // The handle returns to the pool only on this path; on every failure the Easy is freed.
    pool_->give(std::move(easy));
    return std::move(t.head);
  }
}

Result<Response> Client::send(const Request& req, size_t maxBytes) {
  std::string body;
  // The chunk that would cross maxBytes fails the transfer, so exactly maxBytes passes: a
  // 100000-byte body succeeds with 100000 and fails with 99999.
  auto res = stream(req, nullptr, [&](std::string_view chunk) -> Result<> {
    if (body.size() + chunk.size() > maxBytes) return fail("response too large", ErrorKind::TooLarge);
    body.append(chunk);
    return {};
  });
  if (!res) return res;
  res->body = std::move(body);
  return res;
}

} // namespace fy::http
