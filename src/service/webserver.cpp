#include "service/webserver.h"

#include "service/guardedserver.h"
#include "service/thumb.h"
#include "service/webfiles.h"
#include "startup/browsercache.h"
#include "util/crypto.h"
#include "util/encoding.h"
#include "util/files.h"
#include "util/text.h"
#include "util/timefmt.h"
#include "util/url.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <re2/re2.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace fy {

bool validShotName(const std::string& name);

namespace {

constexpr size_t kMaxActionBody = 65536;
constexpr size_t kMaxModBody = 104857600;
constexpr size_t kMaxSkinBody = 65536;
constexpr const char* kCSP =
    "default-src 'self'; img-src 'self' data: blob: https:; style-src 'self' 'unsafe-inline'; script-src "
    "'self'; "
    "connect-src 'self'; font-src 'self'; media-src 'self'; object-src 'none'; frame-ancestors 'none'; "
    "base-uri 'none'; form-action 'none'";

void writeJSON(httplib::Response& res, int status, const json::OJson& v) {
  res.status = status;
  res.set_content(json::writeCompact(v) + "\n", "application/json; charset=utf-8");
}

void writeText(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// set_header adds a line each time: a route's own caching rule must replace the API's default rather than
// travel beside it (a browser honours the stricter of two).
void setCacheControl(httplib::Response& res, const std::string& value) {
  res.headers.erase("Cache-Control");
  res.set_header("Cache-Control", value);
}

// The status of a whole file: left to the server, which answers a Range request with 206 and the parts
// asked for only while the handler has not fixed the status itself.
void servedWhole(httplib::Response& res) {
  res.status = -1;
}

void notFound(httplib::Response& res) {
  writeText(res, 404, "404 page not found");
}
void methodNotAllowed(httplib::Response& res) {
  writeText(res, 405, "method not allowed");
}

json::OJson failure(const std::string& text) {
  return json::OJson{{"ok", false}, {"error", text}};
}

std::string capitalised(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

bool equalConstantTime(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string cookieValue(const httplib::Request& req, const std::string& name) {
  // Every Cookie header, every "name=value" pair in it.
  for (size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
    std::string all = req.get_header_value("Cookie", i);
    for (const auto& part : split(all, ';')) {
      std::string_view p = trimSpace(part);
      if (p.starts_with(name + "=")) return std::string(p.substr(name.size() + 1));
    }
  }
  return {};
}

std::string contentTypeFor(std::string_view path) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".ogg", "audio/ogg"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
  };
  std::string lower = toLowerASCII(path);
  for (const auto& [ext, type] : types)
    if (lower.ends_with(ext)) return type;
  return "application/octet-stream";
}

// "/a/./b/../c" → "a/c"; the embedded table cannot be escaped, this only finds the same file as a browser.
std::string cleanPath(std::string_view path) {
  std::vector<std::string> out;
  for (const auto& seg : split(path, '/')) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(seg);
  }
  std::string joined;
  for (const auto& s : out)
    joined += (joined.empty() ? "" : "/") + s;
  return joined;
}

bool etagMatches(const httplib::Request& req, const std::string& tag) {
  std::string inm = req.get_header_value("If-None-Match");
  if (inm.empty()) return false;
  if (trimSpace(inm) == "*") return true;
  for (const auto& part : split(inm, ',')) {
    std::string_view p = trimSpace(part);
    if (p.starts_with("W/")) p.remove_prefix(2);
    if (p == tag) return true;
  }
  return false;
}

void serveFile(const httplib::Request& req, httplib::Response& res, const std::filesystem::path& file,
               const std::string& type, const std::string& cacheControl) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return notFound(res);
  auto bytes = readFile(file, 256u << 20);
  if (!bytes) return notFound(res);
  // A weak validator from size and time is enough for files the launcher itself never rewrites in place.
  std::string tag = "\"" + std::to_string(st.st_mtim.tv_sec) + "-" + std::to_string(st.st_size) + "\"";
  res.set_header("ETag", tag);
  if (!cacheControl.empty()) setCacheControl(res, cacheControl);
  if (etagMatches(req, tag)) {
    res.status = 304;
    return;
  }
  servedWhole(res);
  res.set_content(std::move(*bytes), type);
}

const RE2& playerName() {
  static const RE2 re(R"(^[A-Za-z0-9_]{3,16}$)");
  return re;
}

uint64_t contentLength(const httplib::Request& req) {
  std::string v = req.get_header_value("Content-Length");
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9' || n > UINT64_MAX / 10 - 10) return UINT64_MAX;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// The name after a route prefix, without an optional ".png".
std::string tailName(const std::string& path, std::string_view prefix) {
  std::string name = path.substr(prefix.size());
  if (name.ends_with(".png")) name.resize(name.size() - 4);
  return name;
}

} // namespace

std::string WebServer::iconVersion() {
  // One rule for the page's links and the browser's favicon cache; a missing file counts as empty.
  auto file = [](const char* f) { return webFile(f).value_or(std::string_view()); };
  return fy::iconVersion(file("assets/favicon-256.png"), file("assets/favicon-32.png"));
}

std::string loadIndex() {
  static const std::string page = [] {
    auto b = webFile("index.html");
    if (!b) return std::string();
    std::string html(*b);
    std::string v = WebServer::iconVersion();
    for (const char* icon : {"favicon-256.png", "favicon-32.png"}) {
      std::string from = std::string("href=\"assets/") + icon + "\"";
      std::string to = std::string("href=\"assets/") + icon + "?v=" + v + "\"";
      for (size_t at = 0; (at = html.find(from, at)) != std::string::npos; at += to.size())
        html.replace(at, from.size(), to);
    }
    return html;
  }();
  return page;
}

std::string staticETag(std::string_view path) {
  static std::mutex mu;
  static std::map<std::string, std::string> tags;
  std::string key(path);
  std::lock_guard lock(mu);
  if (auto it = tags.find(key); it != tags.end()) return it->second;
  auto b = webFile(key);
  std::string tag =
      b ? "\"" + hexEncode(digestBytes(Digest::SHA256, *b).substr(0, 12)) + "\"" : std::string();
  tags[key] = tag;
  return tag;
}

WebServer::WebServer(WebApp& app) : app_(app), srv_(std::make_unique<GuardedServer>()) {}

WebServer::~WebServer() {
  Close();
}

Result<std::unique_ptr<WebServer>> WebServer::Start(WebApp& app, int port) {
  std::unique_ptr<WebServer> w(new WebServer(app));
  // Address reuse only: the library's default also shares the port (SO_REUSEPORT), which would let a second
  // launcher listen beside the first and receive half of its page's requests.
  w->srv_->set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  int bound = port > 0 && w->srv_->bind_to_port("127.0.0.1", port) ? port : -1;
  if (bound < 0) bound = w->srv_->bind_to_any_port("127.0.0.1");
  if (bound <= 0) return fail("could not listen on a loopback port");
  w->port_ = bound;
  w->token_ = randomToken(32);
  w->origin_ = "http://127.0.0.1:" + std::to_string(bound);
  w->host_ = "127.0.0.1:" + std::to_string(bound);
  w->hostAlt_ = "localhost:" + std::to_string(bound);
  w->routes();
  w->thread_ = std::thread([srv = w->srv_.get()] { srv->listen_after_bind(); });
  // Return only once the server runs: a stop requested before that would be missed and leave the serving
  // thread running for ever.
  for (int i = 0; i < 2000 && !w->srv_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return w;
}

void WebServer::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  app_.events().WakeAll();
  // Every open connection ends now, a stalled upload or a page's event stream alike, so the workers can be
  // joined at once.
  srv_->guard().cutAll();
  srv_->stop();
  if (thread_.joinable()) thread_.join();
  focusers_.close();
}

void WebServer::SetHeaderLimit(std::chrono::milliseconds limit) {
  srv_->guard().setHeaderLimit(limit);
}

std::string WebServer::startAddress(std::chrono::milliseconds life) {
  std::string code = randomToken(16);
  std::lock_guard lock(mu_);
  auto now = std::chrono::steady_clock::now();
  std::erase_if(codes_, [&](const auto& kv) { return kv.second < now; });
  codes_[code] = now + life;
  return origin_ + "/?k=" + code;
}

void WebServer::SetFocus(std::function<void()> focus) {
  std::lock_guard lock(mu_);
  focus_ = std::move(focus);
}

void WebServer::SetPingInterval(std::chrono::milliseconds every) {
  std::lock_guard lock(mu_);
  pingEvery_ = every;
}

bool WebServer::authorized(const httplib::Request& req) const {
  if (equalConstantTime(cookieValue(req, "fy_session"), token_)) return true;
  return equalConstantTime(req.get_header_value("X-FY-Token"), token_);
}

bool WebServer::sameOrigin(const std::string& origin) const {
  return origin == origin_ || origin == "http://" + hostAlt_;
}

void WebServer::routes() {
  auto& s = *srv_;
  s.set_read_timeout(10, 0);
  s.set_payload_max_length(kMaxModBody + 1);
  auto headers = [](httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Frame-Options", "DENY");
  };
  s.set_pre_routing_handler([this, headers](const httplib::Request& req, httplib::Response& res) {
    headers(res);
    std::string host = req.get_header_value("Host");
    if (host != host_ && host != hostAlt_) {
      writeText(res, 403, "forbidden");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.set_post_routing_handler([headers](const httplib::Request&, httplib::Response& res) {
    if (!res.has_header("X-Frame-Options")) headers(res);
  });
  auto plain = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res, nullptr); };
  // Bodies are read only by the routes that take one, and only up to their own limits.
  auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) {
    std::string body;
    size_t limit = req.path == "/api/action"            ? kMaxActionBody
                   : req.path == "/api/wardrobe/upload" ? kMaxSkinBody
                                                        : kMaxModBody;
    // A mod goes straight to a file as it arrives: its route reads the body itself.
    if (req.path == "/api/mods/upload") return handleUpload(req, res, &reader);
    // Only a request that carries the token gets its body read: others are refused without taking it in.
    bool read = (req.path == "/api/action" || req.path == "/api/wardrobe/upload") && authorized(req);
    // A declared length over the limit is refused at once: reading first would hold the answer until the
    // whole oversized body (or the read time limit) had passed.
    bool tooLong = read && contentLength(req) > limit;
    bool broken = false;
    if (read && !tooLong) {
      broken = !reader([&](const char* data, size_t len) {
        if (body.size() + len > limit) {
          tooLong = true;
          return false;
        }
        body.append(data, len);
        return true;
      });
      broken = broken && !tooLong;
    }
    if (tooLong) body.assign(limit + 1, '\0'); // marks the cut-off body for the handler
    if (broken) {
      // A body that stopped short (the sender went away or stalled) is not the body that was sent: nothing of
      // it is used or kept.
      body.clear();
      writeJSON(res, 400, failure(req.path == "/api/action" ? "bad request" : "The upload was cut off."));
    } else {
      handle(req, res, &body);
    }
    // A body left unread (or read only in part) must not be taken for the next request.
    if (!read || tooLong || broken) res.set_header("Connection", "close");
  };
  s.Get(".*", plain);
  s.Post(".*", withBody);
  s.Put(".*", withBody);
  s.Patch(".*", withBody);
  s.Delete(".*", withBody);
  s.Options(".*", plain);
}

void WebServer::handle(const httplib::Request& req, httplib::Response& res, const std::string* body) {
  const std::string& path = req.path;
  const bool getOrHead = req.method == "GET" || req.method == "HEAD";

  static const char* exact[] = {"/api/state",           "/api/events", "/api/action",     "/api/mods/upload",
                                "/api/wardrobe/upload", "/api/log",    "/api/window/show"};
  static const char* prefixes[] = {"/api/skin/", "/api/wardrobe/", "/api/screenshots/", "/api/server-icon/"};
  std::string route;
  for (const char* e : exact)
    if (path == e) route = e;
  if (route.empty())
    for (const char* p : prefixes)
      if (path.starts_with(p) && std::string_view(p).size() > route.size()) route = p;

  if (route.empty()) {
    // The page and its files.
    if (!getOrHead) return methodNotAllowed(res);
    if (req.has_param("k") && !req.get_param_value("k").empty()) {
      std::string k = req.get_param_value("k");
      bool valid = false;
      {
        std::lock_guard lock(mu_);
        auto now = std::chrono::steady_clock::now();
        for (auto it = codes_.begin(); it != codes_.end(); ++it)
          if (equalConstantTime(it->first, k) && it->second >= now) {
            valid = true;
            codes_.erase(it); // single use
            break;
          }
      }
      if (valid) res.set_header("Set-Cookie", "fy_session=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
      res.status = 303;
      res.set_header("Location", "/");
      return;
    }
    if (path == "/" || path == "/index.html") {
      std::string page = loadIndex();
      if (!page.empty()) {
        res.set_header("Content-Security-Policy", kCSP);
        setCacheControl(res, "no-cache");
        res.status = 200;
        res.set_content(page, "text/html; charset=utf-8");
        return;
      }
    }
    std::string rel = cleanPath(path);
    auto file = webFile(rel);
    setCacheControl(res, "no-cache");
    if (!file || rel.empty()) return notFound(res);
    std::string tag = staticETag(rel);
    res.set_header("ETag", tag);
    if (etagMatches(req, tag)) {
      res.status = 304;
      return;
    }
    servedWhole(res);
    res.set_content(std::string(*file), contentTypeFor(rel));
    return;
  }

  // Every /api/ route: the token, the origin of state-changing requests, no caching.
  if (!authorized(req)) return writeJSON(res, 401, failure(kExpiredError));
  if (!getOrHead && req.has_header("Origin") && !sameOrigin(req.get_header_value("Origin")))
    return writeJSON(res, 403, failure("cross-origin request refused"));
  setCacheControl(res, "no-store");

  if (route == "/api/state") return writeJSON(res, 200, app_.Snapshot(true));
  if (route == "/api/log") return writeJSON(res, 200, json::OJson{{"lines", app_.logTail(800)}});
  if (route == "/api/events") {
    auto sub = app_.events().Subscribe();
    res.set_header("X-Accel-Buffering", "no");
    std::chrono::milliseconds every;
    {
      std::lock_guard lock(mu_);
      every = pingEvery_;
    }
    auto first = std::make_shared<bool>(true);
    auto nextPing =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now() + every);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sub, first, nextPing, every](size_t, httplib::DataSink& sink) {
          auto write = [&](const std::string& s) { return sink.write(s.data(), s.size()); };
          if (*first) {
            *first = false;
            return write("event: state\ndata: " + json::writeCompact(app_.Snapshot(false)) + "\n\n");
          }
          // The writability check can wait seconds on a stalled page: never under mu_, which the window's
          // reopen, the launch-code exchange and the hand-over need.
          auto stop = [&] {
            {
              std::lock_guard lock(mu_);
              if (closed_) return true;
            }
            return app_.Done() || !sink.is_writable();
          };
          auto ev = sub.queue->wait(*nextPing, stop);
          if (stop()) return false;
          if (ev) return write("event: " + ev->name + "\ndata: " + ev->data + "\n\n");
          if (std::chrono::steady_clock::now() >= *nextPing) {
            *nextPing = std::chrono::steady_clock::now() + every;
            return write(": ping\n\n");
          }
          return true;
        },
        [sub](bool) { sub.release(); });
    return;
  }
  if (route == "/api/action") {
    if (req.method != "POST") return methodNotAllowed(res);
    if (!body || body->size() > kMaxActionBody) return writeJSON(res, 400, failure("bad request"));
    actionReq ar;
    if (!json::decodeOver(*body, ar)) return writeJSON(res, 400, failure("bad request"));
    auto r = app_.Action(ar);
    if (!r) return writeJSON(res, 200, failure(capitalised(r.error().text)));
    json::OJson reply = json::OJson::object();
    ActionReply keys = std::move(*r);
    keys["ok"] = true;
    for (auto& [k, v] : keys)
      reply[k] = std::move(v);
    return writeJSON(res, 200, reply);
  }
  if (route == "/api/mods/upload") return handleUpload(req, res, nullptr);
  if (route == "/api/wardrobe/upload") {
    if (req.method != "POST") return methodNotAllowed(res);
    if (contentLength(req) > kMaxSkinBody || (body && body->size() > kMaxSkinBody))
      return writeJSON(res, 413, failure("Skins are PNG files under 64 KB."));
    return writeJSON(res, 400, failure(capitalised(kNotYetError)));
  }
  if (route == "/api/window/show") {
    if (req.method != "POST") return methodNotAllowed(res);
    if (auto link = ParseDeepLink(req.get_param_value("link"))) app_.OpenLink(link->action, link->view);
    std::function<void()> focus;
    {
      std::lock_guard lock(mu_);
      if (!closed_) focus = focus_;
    }
    if (focus) focusers_.start([focus](std::stop_token) { focus(); });
    return writeJSON(res, 200, json::OJson{{"ok", true}});
  }
  if (route == "/api/skin/") {
    std::string name = tailName(path, route);
    if (!RE2::FullMatch(name, playerName())) return notFound(res);
    auto png = app_.mojangSkin(name);
    if (!png) return notFound(res);
    setCacheControl(res, "private, max-age=60");
    res.status = 200;
    res.set_content(std::move(*png), "image/png");
    return;
  }
  if (route == "/api/server-icon/") {
    static const RE2 popularID("^[a-z0-9-]{1,32}$");
    std::string id = tailName(path, route);
    if (!RE2::FullMatch(id, popularID)) return notFound(res);
    auto png = app_.serverIcon(id);
    if (!png) return notFound(res);
    setCacheControl(res, "private, max-age=300");
    res.status = 200;
    res.set_content(std::move(*png), "image/png");
    return;
  }
  if (route == "/api/wardrobe/") {
    // Stored wardrobe skins arrive with the wardrobe; no hash names a file yet.
    return notFound(res);
  }
  if (route == "/api/screenshots/") {
    std::string name = path.substr(route.size());
    if (!validShotName(name)) return notFound(res);
    auto file = app_.root() / "screenshots" / name;
    if (req.get_param_value("thumb").empty()) return serveFile(req, res, file, "image/png", "");
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return notFound(res);
    auto thumb = app_.root() / "launcher-ui" / "thumbs" /
                 (name.substr(0, name.size() - 4) + "-" + std::to_string(st.st_mtim.tv_sec) + ".jpg");
    std::error_code ec;
    if (std::filesystem::exists(thumb, ec) || makeThumb(file, thumb, 640))
      return serveFile(req, res, thumb, "image/jpeg", "private, max-age=86400");
    return serveFile(req, res, file, "image/png", "");
  }
  notFound(res);
}

// The body, when there is one, is read only once the request has passed every check, and only through the
// mods folder's own cap: a refused upload leaves no bytes behind and does not wait for the rest of the body.
void WebServer::handleUpload(const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader* reader) {
  // A body left unread, or read only in part, must not be taken for the next request.
  if (reader) res.set_header("Connection", "close");
  if (!authorized(req)) return writeJSON(res, 401, failure(kExpiredError));
  if (req.method != "GET" && req.method != "HEAD" && req.has_header("Origin") &&
      !sameOrigin(req.get_header_value("Origin")))
    return writeJSON(res, 403, failure("cross-origin request refused"));
  setCacheControl(res, "no-store");
  if (req.method != "POST") return methodNotAllowed(res);
  if (contentLength(req) > kMaxModBody)
    return writeJSON(res, 413, failure("That file is too large to be a mod."));
  bool started = false, complete = false;
  ModSource body = [&](const WriteChunk& write) -> Result<> {
    started = true;
    if (!reader) return {};
    std::optional<Error> stopped;
    bool whole = (*reader)([&](const char* data, size_t len) {
      if (auto w = write(std::string_view(data, len)); !w) {
        stopped = w.error();
        return false;
      }
      return true;
    });
    if (stopped) return fail(*stopped);
    if (!whole) return fail("the upload was cut off");
    complete = true;
    return {};
  };
  auto r = app_.uploadMod(req.get_param_value("name"), body);
  // A body refused before it was read is still taken off the connection, up to the cap, so the page sees the
  // answer rather than a connection reset.
  if (reader && !started) {
    uint64_t seen = 0;
    complete = (*reader)([&](const char*, size_t len) { return (seen += len) <= kMaxModBody; });
  }
  if (complete) res.headers.erase("Connection");
  if (!r) return writeJSON(res, 400, failure(capitalised(r.error().text)));
  return writeJSON(res, 200, json::OJson{{"ok", true}, {"name", *r}});
}

} // namespace fy
