/*
 * Implements the launcher's client for the Hub: key-pin helpers, the single request path callH,
 * linking and unlinking, the account state, the server-sent event stream and presence reports. The
 * constructor normalizes the address and pin and builds two HTTP clients only when both are
 * usable. Start restores a saved session and launches the connection loop and the hello loop; Stop
 * joins them. The connection loop repeats connectOnce: it probes /v1/info and, when linked, loads
 * /v1/state, sends presence and follows /v1/events until the stream ends, backing off after
 * failures. Shared state sits behind `mu`, the pin check has its own lock in Key, and host calls
 * are made outside the lock on `mu`.
 */
#include "hub/hubclient.h"

#include "platform/secrets.h"
#include "util/encoding.h"
#include "util/jobs.h"
#include "util/text.h"
#include "util/timefmt.h"
#include "util/url.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <re2/re2.h>

namespace fy {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Largest reply body that callH and the key probe accept: 2u << 20 is 2 MiB.
constexpr size_t kMaxReply = 2u << 20;
// Upper bound on a token's length, checked by validHubToken.
constexpr size_t kMaxToken = 4096;
// Total bytes one event stream may deliver (size_t{1} << 30, 1 GiB) before follow abandons it.
constexpr size_t kMaxStreamBytes = size_t{1} << 30;
// Longest single event-stream line, and the most unterminated text that may wait in `pending` (256
// KiB).
constexpr size_t kMaxStreamLine = 256u << 10;
// Data lines are appended only while an event's data is at most this size, so one event holds at
// most this plus one line.
constexpr size_t kMaxEventData = 131071;
// A year, used as the stream client's timeout so the HTTP layer does not end the long-lived
// stream; follow's watchdog enforces the real limits.
constexpr std::chrono::hours kNoLimit{24 * 365};

// Capitalizes only the first byte, as ASCII; used on error text stored in `err`.
std::string upperFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

std::string lowerASCII(std::string_view s) {
  return toLowerASCII(s);
}

// Returns a pointer into `j`, valid only while `j` lives unchanged; null when `j` is not an object
// or the key is missing or not a string.
const std::string* stringAt(const json::Json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Keeps strings that pass isPlayerName, in order, until `cap` are accepted; non-strings and
// invalid names are skipped without counting toward the cap.
std::vector<std::string> validNames(const std::vector<json::Json>& in, size_t cap) {
  std::vector<std::string> out;
  for (const auto& n : in) {
    if (out.size() >= cap) break;
    if (n.is_string() && isPlayerName(n.get_ref<const std::string&>())) out.push_back(n.get<std::string>());
  }
  return out;
}

} // namespace

// Surrounding space and the "sha256/" prefix are optional; anything that does not decode to
// exactly 32 bytes fails, so a 31- or 33-byte value is rejected.
Result<std::array<unsigned char, 32>> parsePin(std::string_view text) {
  std::string_view t = trimSpace(text);
  if (t.starts_with("sha256/")) t.remove_prefix(7);
  auto raw = base64Decode(t);
  if (!raw || raw->size() != 32) return fail("not a sha256/\u2026 key pin");
  std::array<unsigned char, 32> out{};
  std::memcpy(out.data(), raw->data(), 32);
  return out;
}

// Inverse of parsePin that always emits the prefixed form, giving pins one canonical spelling.
std::string pinText(const std::array<unsigned char, 32>& bytes) {
  return "sha256/" +
         base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Re-encodes only the certificate's public key and hashes that, so a renewed certificate with the
// same key keeps its pin. An unparseable certificate and a failed key encoding give the same
// error.
Result<std::array<unsigned char, 32>> spkiDigest(std::string_view certDer) {
  const auto* p = reinterpret_cast<const unsigned char*>(certDer.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certDer.size()));
  if (!cert) return fail("the Hub sent no certificate");
  unsigned char* spki = nullptr;
  int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &spki);
  X509_free(cert);
  if (len <= 0) return fail("the Hub sent no certificate");
  std::array<unsigned char, 32> out{};
  SHA256(spki, static_cast<size_t>(len), out.data());
  OPENSSL_free(spki);
  return out;
}

// Example: config pin P1 at address U with override {U, P1, P2} yields P2; if the config pin or
// address changes, the override is ignored and the config pin wins. An empty config pin, or an
// override pin that does not parse, also keeps the config pin.
std::string effectivePin(const std::string& url, const std::string& pin,
                         const std::optional<HubKeyOverride>& o) {
  if (!o || pin.empty() || o->url != url || o->oldPin != pin || !parsePin(o->pin)) return pin;
  return o->pin;
}

Error friendlyHubErr(const Error& e, const std::string& base) {
  std::string host = base.starts_with("https://") ? base.substr(8) : base;
  switch (e.kind) {
  case ErrorKind::NetRefused:
    return Error{
        "the Ferrowynd Hub isn't answering at " + host +
        ": the server refused the connection. The Hub plugin may be restarting or off, or using another "
        "port (staff: /fyhub status)"};
  case ErrorKind::NetNoHost:
    return Error{"the Ferrowynd Hub's address (" + host +
                 ") couldn't be found. Check your internet connection"};
  case ErrorKind::NetTimeout:
    return Error{
        "the Ferrowynd Hub at " + host +
        " didn't answer in time. Check your internet connection, or the server may be busy or blocking "
        "that port"};
  case ErrorKind::NetReset:
    return Error{"the connection to the Ferrowynd Hub at " + host + " was cut off. Try again in a moment"};
  default:
    return e;
  }
}

// An unreachable Hub, status 429 and any 5xx count; other statuses such as 401 or 404 do not.
bool retryable(const Error& e) {
  if (e.is(ErrorKind::HubUnreachable)) return true;
  return e.is(ErrorKind::HubStatus) && (e.code == 429 || e.code >= 500);
}

// With a start of 2 s, successive failures wait 2, 4, 8, 16, 32, 64, 64… seconds; any normal end
// returns to the start.
std::chrono::milliseconds nextBackoff(std::chrono::milliseconds current, bool normalEnd,
                                      std::chrono::milliseconds start) {
  if (normalEnd) return start;
  // Doubles while below 30 times the start, so the ceiling is 64 s for a start of 2 s, not 60 s.
  return current < start * 30 ? current * 2 : current;
}

// Callers pass minLength (32 here); only bytes 0x21 to 0x7e pass, so spaces, control characters
// and non-ASCII bytes are refused before the value reaches the Authorization header.
bool validHubToken(std::string_view token, size_t minLength) {
  if (token.size() < minLength || token.size() > kMaxToken) return false;
  return std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// Flattens a friendsView into the JSON the UI reads; the hub flags are copied as they stand.
json::OJson friendsJSON(const friendsView& v) {
  const hubView& h = v.hub;
  json::OJson hub = {{"configured", h.configured}, {"connected", h.connected},
                     {"linked", h.linked},         {"user", h.user},
                     {"staff", h.staff},           {"unlocked", h.unlocked},
                     {"error", h.error},           {"url", h.url},
                     {"keyChanged", h.keyChanged}, {"checking", h.checking},
                     {"offline", h.offline},       {"saved", h.saved},
                     {"savedAt", h.savedAt},       {"pending", h.pending},
                     {"relay", h.relay},           {"relayOn", h.relayOn},
                     {"relayErr", h.relayErr}};
  json::OJson list = json::OJson::array();
  for (const auto& f : v.list) {
    // Ranks and chat styles are not read from the Hub yet: every friend shows the plain look.
    list.push_back(
        {{"name", f.name},
         {"status", f.status},
         {"where", f.where},
         {"rank", {{"id", ""}, {"name", ""}, {"tint", ""}, {"tier", 0}}},
         {"nameStyle", {{"font", ""}, {"color", ""}, {"color2", ""}, {"animation", ""}, {"emoji", ""}}}});
  }
  // The unread map becomes a JSON object keyed by friend name.
  json::OJson unread = json::OJson::object();
  for (const auto& [k, n] : v.unread)
    unread[k] = n;
  return {{"hub", std::move(hub)},
          {"list", std::move(list)},
          {"incoming", v.incoming},
          {"outgoing", v.outgoing},
          {"unread", std::move(unread)}};
}

// ---- key ----

bool HubClient::Key::verify(const http::CertInfo& info) {
  // The digest is computed before taking the lock, so hashing runs outside it.
  auto got = spkiDigest(info.leafDer);
  std::lock_guard lock(mu);
  // CRYPTO_memcmp compares in constant time; a certificate that could not be parsed counts as a
  // mismatch.
  bool same = got && CRYPTO_memcmp(got->data(), want.data(), want.size()) == 0;
  // `seen` records that the latest check failed; View reports keyChanged only while it is set and
  // the Hub is not connected, and set clears it.
  seen = !same;
  return same;
}

// Replaces the pin under the lock verify takes, so a check sees either the old key or the new one,
// never a mix.
void HubClient::Key::set(const std::string& p, const std::array<unsigned char, 32>& bytes) {
  std::lock_guard lock(mu);
  pin = p;
  want = bytes;
  seen = false;
}

// ---- construction ----

HubClient::HubClient(std::string url, std::string pin, HubHost& host)
    : cfgURL_(std::move(url)), cfgPin_(std::move(pin)), host_(host) {
  // An empty address leaves base_ empty: the client stays unconfigured, with no error text and no
  // HTTP clients.
  if (cfgURL_.empty()) return;
  base_ = cfgURL_;
  // Trailing slashes are dropped so base_ + "/v1/…" never doubles them.
  while (!base_.empty() && base_.back() == '/')
    base_.pop_back();
  // A saved override takes precedence over the configured pin only while it still matches both the
  // address and the pin.
  std::string eff = effectivePin(cfgURL_, cfgPin_, host_.settingsCopy().hubKey);
  if (!trimSpace(eff).empty()) {
    // The stored pin is the canonical text of the parsed bytes, so currentPin reports the prefixed
    // form even when the config held bare Base64.
    if (auto bytes = parsePin(eff)) {
      key_.pinned = true;
      key_.pin = pinText(*bytes);
      key_.want = *bytes;
    } else {
      // A pin that is present but invalid disables the Hub rather than letting it connect without
      // a pin.
      err = kHubBadPin;
      base_.clear();
    }
  }
  // An address that fails checkURL also disables the Hub, with its own message.
  if (!base_.empty() && !checkURL(base_)) {
    err = kHubBadAddress;
    base_.clear();
  }
  if (base_.empty()) return;
  // Ordinary calls time out at 15 s, while the stream client effectively never does. Both take the
  // pin check from clientOptions, so key_.pinned must be settled before these lines.
  http_ = std::make_unique<http::Client>(clientOptions(15s));
  sse_ = std::make_unique<http::Client>(clientOptions(kNoLimit));
}

// The certificate callback captures `this`, so these options must not outlive the client. Every
// redirect is refused with kHubRedirect, which callH passes back unchanged.
http::ClientOptions HubClient::clientOptions(std::chrono::milliseconds timeout) {
  http::ClientOptions o;
  o.timeout = timeout;
  if (key_.pinned) {
    // The pin replaces the authority and the name: a server that presents another key is refused, never
    // tried without the pin.
    o.certCheck = [this](const http::CertInfo& info) { return key_.verify(info); };
    o.certCheckOnly = true;
  }
  o.onRedirect = [](std::string_view) -> Result<> { return fail(kHubRedirect); };
  return o;
}

// Stop joins the threads, which capture `this`, before any member is destroyed.
HubClient::~HubClient() {
  Stop();
}

void HubClient::Start() {
  if (base_.empty()) return;
  {
    std::lock_guard lock(mu);
    // A second Start returns here, so the threads are created at most once.
    if (started) return;
    started = true;
    Settings s = host_.settingsCopy();
    if (!s.hubSession.empty()) {
      // The saved session is unprotected and kept only if it still passes validHubToken; the saved
      // name is restored only with a usable token, and only if it is a valid player name.
      auto t = unprotect(s.hubSession);
      if (t && validHubToken(*t, 32)) {
        token = *t;
        if (isPlayerName(s.hubUser)) user = s.hubUser;
      }
    }
  }
  // Once the host's quit token is stopped, stop_ is stopped too, ending the loops and cancelling
  // calls made with stopToken().
  quitLink_.emplace(host_.quitToken(), std::function<void()>([this] { stop_.request_stop(); }));
  // Each jthread's own token is ignored: both threads watch stop_, so Stop and a quit end them
  // through one source.
  loop_ = std::jthread([this](std::stop_token) { loop(stopToken()); });
  hello_ = std::jthread([this](std::stop_token) { helloLoop(stopToken()); });
}

void HubClient::Stop() {
  // Stopping before joining makes waits and in-flight requests on stopToken() return; notify_all
  // also wakes waitWake.
  stop_.request_stop();
  wakeCv.notify_all();
  if (loop_.joinable()) loop_.join();
  if (hello_.joinable()) hello_.join();
  background_.close();
}

void HubClient::Wake() {
  {
    std::lock_guard lock(mu);
    // The flag is set under mu before notifying, so a wake that comes while the loop is not
    // waiting is kept for its next waitWake instead of being lost.
    wakeFlag = true;
  }
  wakeCv.notify_all();
}

bool HubClient::waitWake(std::stop_token stop, std::chrono::milliseconds d) {
  std::unique_lock lock(mu);
  // Returns on the timeout, a wake or a stop; the flag is cleared in every case, so one Wake
  // shortens at most one wait.
  wakeCv.wait_for(lock, stop, d, [&] { return wakeFlag; });
  wakeFlag = false;
  return !stop.stop_requested();
}

// Linked only means a token is held; it says nothing about whether the Hub is reachable.
bool HubClient::linked() {
  std::lock_guard lock(mu);
  return !token.empty();
}

Result<> HubClient::needLink() {
  if (base_.empty()) return fail("messages and friend requests need the Ferrowynd Hub plugin on the server");
  if (!linked()) return fail("link your account first: type /link in game and enter the code");
  return {};
}

// True only after an attempt has been made and the latest attempt failed; before the first attempt
// it is false.
bool HubClient::knownOffline() {
  std::lock_guard lock(mu);
  return attempted && !connected;
}

std::string HubClient::currentPin() {
  std::lock_guard lock(key_.mu);
  return key_.pin;
}

// ---- calls ----

Result<> HubClient::callH(std::stop_token stop, std::chrono::milliseconds deadline, const std::string& method,
                          const std::string& path, const std::optional<json::OJson>& body, json::Json* out,
                          bool auth, const http::Headers& headers) {
  if (base_.empty()) return fail(kHubNotSetUp);
  http::Request rq;
  rq.method = method;
  rq.url = base_ + path;
  rq.stop = stop;
  // While the Hub is known to be offline, each call waits at most 4 s, so a 15 s deadline becomes
  // 4 s and user actions fail quickly.
  rq.timeout = knownOffline() ? std::min(deadline, std::chrono::milliseconds(4s)) : deadline;
  if (body) {
    rq.body = json::writeCompact(*body);
    rq.headers.emplace_back("Content-Type", "application/json");
  }
  rq.headers.insert(rq.headers.end(), headers.begin(), headers.end());
  // The token is read under mu at send time, so a call right after Link or dropSession uses the
  // current session; with no token the request goes without the header.
  if (auth) {
    std::lock_guard lock(mu);
    if (!token.empty()) rq.headers.emplace_back("Authorization", "Bearer " + token);
  }
  auto r = http_->send(rq, kMaxReply);
  if (!r) {
    const Error& e = r.error();
    // A refused certificate means the pin check failed; View shows the result through key_.seen.
    if (e.is(ErrorKind::CertRefused)) return fail(kHubKeyChanged, ErrorKind::HubKeyChanged);
    // Cancellation, an oversized reply and a refused redirect are returned as they are, not
    // reported as offline.
    if (e.is(ErrorKind::Canceled) || e.is(ErrorKind::TooLarge) || e.text == kHubRedirect) return fail(e);
    // A failure on any other thread wakes the connection loop so it rechecks the Hub now; the
    // loop's own failures skip this and keep their backoff.
    if (std::this_thread::get_id() != loopThread_.load()) Wake();
    // All remaining transport failures collapse into one HubUnreachable error, with the friendly
    // text in detail, which connectOnce shows.
    Error off{kHubOffline, ErrorKind::HubUnreachable};
    off.detail = friendlyHubErr(e, base_).text;
    return fail(std::move(off));
  }
  if (r->status != 200) {
    std::string msg;
    // The Hub's own "error" string is used when the body is JSON carrying one; otherwise a 503
    // with an HTML body, for example, gives "the Hub answered 503".
    if (auto j = json::parse(r->body); j)
      if (const auto* s = stringAt(*j, "error")) msg = *s;
    if (trimSpace(msg).empty()) msg = "the Hub answered " + std::to_string(r->status);
    // A 401 on an authenticated call ends the session locally; unauthenticated calls such as link,
    // info and hello never drop it.
    if (r->status == 401 && auth) dropSession(kHubExpired);
    // The message is cleaned and cut to 300 before reaching the player; the status goes into code
    // for retryable.
    Error e{cut(cleanActivityText(msg), 300), ErrorKind::HubStatus, r->status};
    return fail(std::move(e));
  }
  // A 200 whose body is not JSON fails only when the caller asked for the reply.
  if (out) {
    auto j = json::parse(r->body);
    if (!j) return fail(kHubInvalidReply);
    *out = std::move(*j);
  }
  return {};
}

// ---- linking ----

Result<> HubClient::Link(std::string_view input) {
  if (base_.empty()) return fail(kHubNotSetUp);
  // Upper-cased first, so "ab3k9z" becomes "AB3K9Z" and passes.
  std::string code(trimSpace(input));
  for (auto& c : code)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  size_t n = codePointCount(code);
  if (n < 6 || n > 8) return fail("enter the code /link gave you in game");
  for (char c : code) {
    bool letter = c >= 'A' && c <= 'Z' && c != 'I' && c != 'O';
    bool digit = c >= '2' && c <= '9';
    if (!letter && !digit) return fail("that isn't a link code");
  }
  json::Json reply;
  // Sent without auth, since there is no session yet; any failure from callH is returned as it is.
  FY_CHECK(callH(stopToken(), 15s, "POST", "/v1/link",
                 json::OJson{{"code", code}, {"launcher", http::kLauncherVersion}}, &reply, false));
  const std::string* tok = stringAt(reply, "token");
  const std::string* name = stringAt(reply, "name");
  // Nothing is stored unless the reply has a token of at least 32 valid characters and a valid
  // player name.
  if (!tok || !name || !validHubToken(*tok, 32) || !isPlayerName(*name)) return fail(kHubInvalidReply);
  // staff is true only when the field is present and is a JSON boolean true.
  bool isStaff = reply.contains("staff") && reply["staff"].is_boolean() && reply["staff"].get<bool>();
  // The token is protected before any state changes, so a failure here leaves the old session
  // untouched.
  std::string sealed = FY_TRY(protect(*tok));
  {
    std::lock_guard lock(mu);
    token = *tok;
    user = *name;
    staff = isStaff;
    err.clear();
    // Clearing `ended` drops the previous session-end explanation now that a new link exists.
    ended.clear();
  }
  (void)host_.editSettings([&](Settings& s) {
    // The save result is ignored, so the session still works in memory if the settings can't be
    // written.
    s.hubSession = sealed;
    s.hubUser = *name;
    return true;
  });
  // Wake makes the loop reconnect at once and load the account state with the new token.
  Wake();
  host_.changed();
  return {};
}

Result<> HubClient::Unlink() {
  // The Hub is told only while a token exists, and the local session is dropped whatever that call
  // returns.
  if (linked()) (void)callH(stopToken(), 15s, "POST", "/v1/unlink", json::OJson::object(), nullptr, true);
  dropSession("");
  return {};
}

// Resets the account fields to their header defaults (allowRequests true, visibility "friends")
// and sets err and ended to `message`; Unlink passes "", leaving no explanation.
void HubClient::dropSession(const std::string& message) {
  {
    std::lock_guard lock(mu);
    token.clear();
    user.clear();
    staff = unlocked = false;
    friends.clear();
    incoming.clear();
    outgoing.clear();
    blocked.clear();
    unread = {};
    dmFriendsOnly = hideOnline = adFree = false;
    allowRequests = true;
    visibility = "friends";
    mutedUntil.clear();
    accountLoaded = false;
    isOwner = ownerSetup = false;
    ownerTok.clear();
    err = message;
    ended = message;
  }
  std::error_code ec;
  // Removes the cache file under the game root; a missing file or a failure is ignored through
  // `ec`.
  std::filesystem::remove(host_.gameRoot() / "ferrowynd" / "hub-cache.json", ec);
  (void)host_.editSettings([](Settings& s) {
    // The saved session, user and owned-cosmetics lists are cleared so the next Start restores
    // nothing.
    s.hubSession.clear();
    s.hubUser.clear();
    s.hubCosmeticsOwned.clear();
    s.cosmeticsSynced.clear();
    s.hubEmotesOwned.clear();
    return true;
  });
  host_.changed();
}

// ---- keys ----

Result<> HubClient::probeHubKey(std::stop_token stop, const std::string& pin,
                                const std::array<unsigned char, 32>& want) {
  // A client of its own that trusts only the candidate: the live key is not touched until it proves itself.
  Key candidate;
  // `candidate` outlives `probe`, which is declared after it, so the by-reference capture below
  // stays valid for every check.
  candidate.pinned = true;
  candidate.set(pin, want);
  http::ClientOptions o;
  o.timeout = 12s;
  o.certCheck = [&candidate](const http::CertInfo& info) { return candidate.verify(info); };
  o.certCheckOnly = true;
  o.onRedirect = [](std::string_view) -> Result<> { return fail(kHubRedirect); };
  http::Client probe(std::move(o));
  // /v1/info needs no auth, so the probe never sends the token to a key that has not been proven.
  auto r = probe.send({.method = "GET", .url = base_ + "/v1/info", .stop = stop}, kMaxReply);
  if (!r) {
    if (r.error().is(ErrorKind::CertRefused)) return fail(kHubKeyChanged, ErrorKind::HubKeyChanged);
    return fail(r.error());
  }
  return {};
}

Result<std::string> HubClient::TrustKey(std::string_view pasted) {
  if (base_.empty() || !key_.pinned) return fail("this launcher doesn't pin the Ferrowynd Hub's key");
  // Finds the first "sha256/" followed by 43 Base64 characters and "=" anywhere in the pasted
  // text, so text around the line is ignored; bare Base64 without the prefix is not found.
  static const RE2 pinRE("(sha256/[A-Za-z0-9+/]{43}=)");
  std::string found;
  auto bytes = RE2::PartialMatch(re2::StringPiece(pasted.data(), pasted.size()), pinRE, &found)
                   ? parsePin(found)
                   : fail("no pin");
  if (!bytes)
    return fail("that doesn't look like a key pin. Copy the sha256/\u2026 line that fyhub pin prints in the "
                "server console");
  std::string pin = pinText(*bytes);
  // The live key is replaced only after the Hub has presented the candidate key.
  if (auto ok = probeHubKey(stopToken(), pin, *bytes); !ok) {
    if (ok.error().is(ErrorKind::HubKeyChanged))
      return fail(
          "that pin doesn't match the key the Hub is using. Copy the whole sha256/\u2026 line from fyhub "
          "pin and try again. If you did, something between you and the server is answering in its "
          "place: don't link or sign in until that's fixed");
    return fail("couldn't check the pin with the Hub: " + friendlyHubErr(ok.error(), base_).text);
  }
  // set clears `seen`, so keyChanged drops out of View.
  key_.set(pin, *bytes);
  {
    std::lock_guard lock(mu);
    err.clear();
  }
  // A pin equal to the configured one removes the override. Otherwise the override records the
  // configured address and pin, so effectivePin ignores it once either changes.
  auto saved = host_.editSettings([&](Settings& s) {
    if (pin == cfgPin_)
      s.hubKey.reset();
    else
      s.hubKey = HubKeyOverride{cfgURL_, cfgPin_, pin};
    return true;
  });
  Wake();
  host_.changed();
  // The key stays trusted for this run even when saving fails.
  if (!saved)
    return fail("the new key works, but it couldn't be saved (" + saved.error().text +
                "), so you'll be asked again next time");
  return pin;
}

// ---- the connection loop ----

void HubClient::loop(std::stop_token stop) {
  // Recorded so callH can tell the loop's own failures from other callers'.
  loopThread_ = std::this_thread::get_id();
  auto backoff = timings.backoffStart;
  while (!stop.stop_requested()) {
    End end = connectOnce(stop);
    // A normal end waits afterEnd and a failure waits the current backoff; a Wake cuts either wait
    // short, but a failure's backoff still grows afterward.
    if (!waitWake(stop, end == End::Normal ? timings.afterEnd : backoff)) return;
    backoff = nextBackoff(backoff, end == End::Normal, timings.backoffStart);
  }
}

HubClient::End HubClient::connectOnce(std::stop_token stop) {
  json::Json info;
  auto r = callH(stop, 10s, "GET", "/v1/info", std::nullopt, &info, false);
  // A stop returns before any state or error is updated.
  if (stop.stop_requested()) return End::Failure;
  if (r && info.is_object()) {
    auto it = info.find("online");
    if (it != info.end() && it->is_number_integer()) setOnline(it->get<int64_t>());
  }
  bool hasToken = false;
  {
    std::lock_guard lock(mu);
    attempted = true;
    connected = r.has_value();
    // For an unreachable Hub the friendly detail is shown, otherwise the error text, in both cases
    // with its first letter capitalized.
    if (r)
      err.clear();
    else
      err = upperFirst(r.error().is(ErrorKind::HubUnreachable) ? r.error().detail : r.error().text);
    hasToken = !token.empty();
  }
  host_.changed();
  if (!r) return End::Failure;
  if (!hasToken) {
    // Unlinked, it waits up to unlinkedWait or until a Wake such as Link's, then reports a normal
    // end, so the next try follows after afterEnd.
    waitWake(stop, timings.unlinkedWait);
    return End::Normal;
  }
  // A failed state load, including a 401 that drops the session, counts as a failure and backs
  // off.
  if (!refresh(stop)) return End::Failure;
  presence(stop);
  // follow blocks for as long as the event stream stays open.
  return follow(stop);
}

void HubClient::helloLoop(std::stop_token stop) {
  std::string id = host_.launcherID();
  // Without an installation identifier the hello loop does nothing.
  if (id.empty()) return;
  // The first hello is sent at once, then one every timings.hello until stop.
  do {
    json::Json reply;
    if (callH(stop, 15s, "POST", "/v1/hello", json::OJson{{"id", id}}, &reply, false) && reply.is_object()) {
      auto it = reply.find("online");
      if (it != reply.end() && it->is_number_integer()) setOnline(it->get<int64_t>());
    }
  } while (sleepFor(stop, timings.hello));
}

void HubClient::setOnline(int64_t count) {
  // Counts outside 1 to 10,000,000, such as 0 or a negative, are ignored and leave the last value.
  // onlineAt is refreshed even when the count is unchanged, but only a change notifies the host.
  if (count < 1 || count > 10'000'000) return;
  bool differs;
  {
    std::lock_guard lock(mu);
    differs = online != count;
    online = count;
    onlineAt = std::chrono::system_clock::now();
  }
  if (differs) host_.changed();
}

// ---- account state ----

Result<> HubClient::refresh(std::stop_token stop) {
  json::Json j;
  FY_CHECK(callH(stop, 10s, "GET", "/v1/state", std::nullopt, &j, true));
  hubState s;
  if (!j.is_object() || !json::overlay(j, s)) return fail(kHubInvalidReply);
  applyState(s);
  return {};
}

// The caller holds mu. The lists are rebuilt from the wire record by dropping entries that fail
// validation, never by rejecting the whole state.
void HubClient::setStateLocked(const hubState& s) {
  // An invalid name keeps the current user.
  if (isPlayerName(s.name)) user = s.name;
  staff = s.staff;
  unlocked = s.unlocked;
  friends.clear();
  for (const auto& f : s.friends) {
    // At most 300 friends; entries without a valid name are skipped and not counted. An unknown
    // status becomes "offline", and `where` is cleaned and cut to 60.
    if (friends.size() >= 300) break;
    const std::string* name = stringAt(f, "name");
    if (!name || !isPlayerName(*name)) continue;
    const std::string* st = stringAt(f, "status");
    std::string status =
        st && (*st == "launcher" || *st == "game" || *st == "away" || *st == "offline") ? *st : "offline";
    const std::string* where = stringAt(f, "where");
    friends.push_back({*name, status, where ? cut(cleanActivityText(*where), 60) : ""});
  }
  incoming = validNames(s.incoming, 100);
  outgoing = validNames(s.outgoing, 100);
  unread = {};
  // Only positive integer counts under valid names are kept, capped at 1,000,000: 5,000,000
  // becomes 1,000,000, while 0 or a string is dropped.
  for (const auto& [name, n] : s.unread)
    if (isPlayerName(name) && n.is_number_integer() && n.get<int64_t>() > 0)
      unread[name] = static_cast<int>(std::min<int64_t>(n.get<int64_t>(), 1'000'000));
  blocked = validNames(s.blocked, 500);
  dmFriendsOnly = s.dmFriendsOnly;
  hideOnline = s.hideOnline;
  adFree = s.adFree;
  // A missing allowRequests means requests are allowed; an unknown visibility falls back to
  // "friends".
  allowRequests = s.allowRequests.value_or(true);
  visibility = s.visibility == "everyone" || s.visibility == "friends" || s.visibility == "none"
                   ? s.visibility
                   : "friends";
  // mutedUntil is kept only when it parses as an RFC 3339 time.
  mutedUntil = parseRFC3339(s.mutedUntil) ? s.mutedUntil : "";
  isOwner = s.owner;
  ownerSetup = s.ownerSetup;
  // The owner token is kept only while the account is an owner.
  if (!isOwner) ownerTok.clear();
}

void HubClient::applyState(const hubState& s) {
  std::vector<std::string> fresh;
  bool wasLoaded, wasAdFree, nowAdFree;
  std::string name;
  {
    std::lock_guard lock(mu);
    // Earlier requests are compared case-insensitively.
    std::set<std::string> before;
    for (const auto& n : incoming)
      before.insert(lowerASCII(n));
    wasLoaded = accountLoaded;
    wasAdFree = adFree;
    setStateLocked(s);
    // New requests are reported only after the first load, so the load after Start or Link does
    // not announce old requests. Example: before {alice}, now {Alice, bob} gives fresh = [bob].
    if (wasLoaded)
      for (const auto& n : incoming)
        if (!before.contains(lowerASCII(n))) fresh.push_back(n);
    accountLoaded = true;
    syncedOnce = true;
    nowAdFree = adFree;
    name = user;
  }
  // The thank-you toast appears only when adFree turns on after the first load.
  if (wasLoaded && !wasAdFree && nowAdFree)
    host_.toast("ok", "Ads removed. Thanks for supporting " + host_.serverName() + "!");
  // Example: three new requests give "x and 2 more want to be your friends."
  if (fresh.size() == 1)
    host_.notify("Friend request", fresh[0] + " wants to be your friend.");
  else if (fresh.size() > 1)
    host_.notify("Friend requests",
                 fresh[0] + " and " + std::to_string(fresh.size() - 1) + " more want to be your friends.");
  // The saved name changes only while a session is saved and the name differs; returning false
  // skips the save.
  if (isPlayerName(s.name))
    (void)host_.editSettings([&](Settings& st) {
      if (st.hubSession.empty() || st.hubUser == s.name) return false;
      st.hubUser = s.name;
      return true;
    });
  host_.changed();
}

// ---- the event stream ----

HubClient::End HubClient::follow(std::stop_token stop) {
  // `cancel` ends the request and the presence ticker; it is stopped by the loop's stop, by the
  // watchdog and after the stream returns.
  std::stop_source cancel;
  std::stop_callback onStop(stop, [&] { cancel.request_stop(); });

  // One watchdog for both limits: the answer must start within streamOpen, then a line must arrive within
  // streamIdle of the last one.
  std::mutex wm;
  std::condition_variable_any wcv;
  // The first deadline uses streamOpen; each rearm moves it to streamIdle from now.
  auto deadline = Clock::now() + timings.streamOpen;
  bool done = false;
  auto rearm = [&] {
    {
      std::lock_guard lock(wm);
      deadline = Clock::now() + timings.streamIdle;
    }
    wcv.notify_all();
  };
  // Wakes whenever rearm moves the deadline or done is set, and cancels only when the deadline it
  // waited on is still current and has passed.
  std::jthread watchdog([&](std::stop_token) {
    std::unique_lock lock(wm);
    while (!done) {
      auto d = deadline;
      wcv.wait_until(lock, d, [&] { return done || deadline != d; });
      if (done) break;
      if (deadline == d && Clock::now() >= d) {
        cancel.request_stop();
        break;
      }
    }
  });
  // Started only in onHead, once the stream has opened.
  std::jthread ticker;

  http::Request rq;
  rq.url = base_ + "/v1/events";
  rq.stop = cancel.get_token();
  rq.headers.emplace_back("Accept", "text/event-stream");
  {
    std::lock_guard lock(mu);
    if (!token.empty()) rq.headers.emplace_back("Authorization", "Bearer " + token);
  }
  int status = 0;
  bool open = false;
  size_t total = 0;
  std::string pending, name, data;
  // A non-200 head fails the stream; the status is kept so a 401 can drop the session afterward.
  auto onHead = [&](const http::Response& head) -> Result<> {
    status = head.status;
    if (status != 200) return fail("the Hub answered " + std::to_string(status));
    open = true;
    rearm();
    // Sends presence every timings.presence while the stream is open, on cancel's token so it ends
    // with the stream.
    ticker = std::jthread([this, tok = cancel.get_token()](std::stop_token) {
      while (sleepFor(tok, timings.presence))
        presence(tok);
    });
    return {};
  };
  // A blank line dispatches the collected event, comment lines are ignored, "event:" sets the
  // name, and "data:" lines are joined with no newline between them; other fields are ignored.
  auto line = [&](std::string_view l) {
    rearm();
    if (l.empty()) {
      if (!name.empty() || !data.empty()) handleEvent(cancel.get_token(), name, data);
      name.clear();
      data.clear();
    } else if (l.starts_with(':')) {
    } else if (l.starts_with("event:")) {
      name = trimSpace(l.substr(6));
    } else if (l.starts_with("data:")) {
      auto rest = l.substr(5);
      if (rest.starts_with(' ')) rest.remove_prefix(1);
      if (data.size() <= kMaxEventData) data += rest;
    }
  };
  // Splits the accumulated text at '\n' and strips one trailing '\r'; an unfinished tail stays in
  // `pending`. Example: chunks "data: a\nda" and "ta: b\n\n" give lines "data: a", "data: b" and
  // "".
  auto onChunk = [&](std::string_view chunk) -> Result<> {
    total += chunk.size();
    if (total > kMaxStreamBytes) return fail("the event stream is too long");
    pending += chunk;
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string_view l(pending.data() + start, nl - start);
      if (l.size() > kMaxStreamLine) return fail("an event line is too long");
      if (l.ends_with('\r')) l.remove_suffix(1);
      line(l);
    }
    pending.erase(0, start);
    if (pending.size() > kMaxStreamLine) return fail("an event line is too long");
    return {};
  };
  auto r = sse_->stream(rq, onHead, onChunk);
  {
    // The watchdog and the ticker capture locals by reference, so the watchdog is told to stop,
    // `cancel` is stopped, and both are joined before returning.
    std::lock_guard lock(wm);
    done = true;
  }
  wcv.notify_all();
  cancel.request_stop();
  if (ticker.joinable()) ticker.join();
  watchdog.join();
  // A stream that opened counts as a normal end even if it later broke, so the loop reconnects
  // after afterEnd, not after a backoff.
  if (open) return End::Normal;
  // Only a 401 while opening drops the session; the stream's own error is not reported.
  if (status == 401) dropSession(kHubExpired);
  (void)r;
  return End::Failure;
}

void HubClient::handleEvent(std::stop_token stop, const std::string& name, const std::string& data) {
  // A "friends" event reloads the whole account state; its data is ignored and a failure is
  // dropped.
  if (name == "friends") {
    (void)refresh(stop);
    return;
  }
  if (name == "message") {
    auto j = json::parse(data);
    // Data that is not JSON, or has no valid sender, is dropped. A missing text becomes an empty
    // body, cut to 1000.
    if (!j) return;
    const std::string* from = stringAt(*j, "from");
    const std::string* text = stringAt(*j, "text");
    const std::string* time = stringAt(*j, "time");
    if (!from || !isPlayerName(*from)) return;
    std::string body = cut(cleanActivityBlock(text ? *text : ""), 1000);
    {
      std::lock_guard lock(mu);
      // Unread counts are kept under the sender name exactly as sent.
      unread[*from] += 1;
    }
    host_.publish("chat", {{"with", *from},
                           {"message", {{"from", *from}, {"text", body}, {"time", time ? *time : ""}}}});
    host_.notify("Message from " + *from, body);
    host_.changed();
  }
  // Other events belong to features that are not in this build; an unnamed event is never handled.
}

// ---- presence ----

void HubClient::presence(std::stop_token stop) {
  std::string state, where;
  {
    std::lock_guard lock(mu);
    // Nothing is sent while unconfigured or unlinked.
    if (base_.empty() || token.empty()) return;
    state = playing ? "playing" : "launcher";
    where = playing ? activity : "";
  }
  // The hideActivity setting blanks `where`; it is read after mu is released.
  if (!where.empty() && host_.settingsCopy().hideActivity) where.clear();
  (void)callH(stop, 15s, "POST", "/v1/presence", json::OJson{{"state", state}, {"where", where}}, nullptr,
              true);
}

// Runs presence on background_ with a token that stops on either the job's own stop or the
// client's; after stop nothing is queued.
void HubClient::presenceInBackground() {
  if (base_.empty() || stop_.stop_requested()) return;
  background_.start([this, quit = stopToken()](std::stop_token st) {
    EitherStop both(st, quit);
    presence(both.token());
  });
}

void HubClient::SetPlaying(bool p) {
  {
    std::lock_guard lock(mu);
    playing = p;
    // Leaving the game clears the activity, so the next report is "launcher" with an empty
    // `where`.
    if (!p) activity.clear();
  }
  presenceInBackground();
}

void HubClient::SetActivity(std::string_view text) {
  std::string clean = cleanActivity(text);
  bool differs;
  {
    std::lock_guard lock(mu);
    differs = clean != activity;
    activity = clean;
  }
  // A report is sent only when the cleaned text changed.
  if (differs) presenceInBackground();
}

// Stored lower-cased for View's case-insensitive lookup; each call replaces the previous sample.
void HubClient::ServerSample(const std::vector<std::string>& names) {
  std::set<std::string> s;
  for (const auto& n : names)
    s.insert(lowerASCII(n));
  std::lock_guard lock(mu);
  sample = std::move(s);
}

friendsView HubClient::View() {
  // Settings, the server name and key_.seen are read before mu is taken, so the two locks are
  // never held at once here.
  Settings settings = host_.settingsCopy();
  std::string server = host_.serverName();
  bool keySeen;
  {
    std::lock_guard lock(key_.mu);
    keySeen = key_.seen;
  }
  std::lock_guard lock(mu);
  friendsView v;
  hubView& h = v.hub;
  h.configured = !base_.empty();
  h.connected = connected;
  h.linked = !token.empty();
  h.user = user;
  h.staff = staff;
  h.unlocked = unlocked;
  // A connection error takes precedence; with none, the session-end explanation is shown.
  h.error = err.empty() ? ended : err;
  h.url = base_;
  // keyChanged needs both a failed pin check and no connection; offline excludes it, so a refused
  // key shows as keyChanged, not offline; checking holds until the first attempt.
  h.keyChanged = !connected && keySeen;
  h.checking = h.configured && !attempted;
  h.offline = h.configured && attempted && !connected && !h.keyChanged;
  v.incoming = incoming;
  v.outgoing = outgoing;
  v.unread = unread;
  if (h.linked) {
    v.list = friends;
  } else {
    // Unlinked, the friends saved in settings are listed, and those found in the server sample are
    // shown as playing.
    for (const auto& n : settings.friends) {
      if (sample.contains(lowerASCII(n)))
        v.list.push_back({n, "game", "Playing on " + server});
      else
        v.list.push_back({n, "offline", "Not on " + server + " right now"});
    }
  }
  return v;
}

} // namespace fy
