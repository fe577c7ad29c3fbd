// The web mode's server driven over real loopback HTTP: a ready-made client where it fits, a plain socket
// where the bytes on the wire matter (lying lengths, HEAD answers, event streams that stop reading).
#include "service/webserver.h"

#include "content/modjars_testing.h"
#include "startup/endpoints.h"
#include "util/crypto.h"
#include "util/encoding.h"
#include "util/files.h"
#include "util/testing.h"
#include "util/text.h"

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <httplib.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <png.h>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fy {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Records every desktop request as one line of text, such as "OpenURL <url>", and reports success
// for each, so tests can check which actions reached the desktop. The mutex is needed because the
// server's worker threads record calls while the test thread reads them. The memory size is a
// fixed 8192.
class FakePlatform : public Platform {
public:
  Result<> OpenPath(const std::string& path) override { return record("OpenPath " + path); }
  Result<> OpenURL(const std::string& url) override { return record("OpenURL " + url); }
  Result<> Recycle(const std::string& path) override { return record("Recycle " + path); }
  int64_t TotalMemoryMB() override { return 8192; }

  // Returns a copy taken under the lock, so the caller can compare it freely while server threads
  // keep appending.
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

private:
  // The one place calls are stored; it always returns an empty Result, which is what the app
  // treats as success.
  Result<> record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
    return {};
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// A port nobody listens on at the moment, so the tests keep off the launcher's own port.
int freePort() {
  // Binding to port 0 on loopback lets the kernel choose a free port, and getsockname reads that
  // choice back. The socket is closed before returning, so the port is free only at this moment.
  // The result is 0 if the bind or the lookup fails.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname reads this length as the buffer size and writes back the size it filled.
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// Builds a real PNG of w by h pixels, all one grey shade, using libpng's simplified API. The skin
// and screenshot tests use it to get images of exact sizes: 64x64 passes as a skin and 128x64 does
// not.
std::string png(int w, int h, uint8_t shade = 90) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGB;
  // Three bytes per pixel for RGB, so 64x64 gives 12288 bytes before compression.
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3, shade);
  png_alloc_size_t size = 0;
  // The first pass has no buffer, so libpng only reports the encoded size. The second pass writes
  // into a string of that size, and the string is trimmed to what was actually written. An empty
  // string means either pass failed.
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr)) return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

// A plain loopback TCP connection.
class Conn {
public:
  // The receive buffer is set before connect so that it limits the window the connection starts
  // with, which lets the event-stream tests fill it quickly. If connect fails the socket is closed
  // and fd_ becomes -1, so later sends fail and reads return false, not block.
  explicit Conn(int port, int receiveBuffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) close();
  }
  ~Conn() { close(); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Safe to call twice: fd_ is reset to -1, and the destructor calls it again.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // A half-close. The server reads the end of the request stream while this side can still read
  // the answer, which is how the cut-off-body tests imitate a sender that went away.
  void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
  // Bytes or the end of the stream are waiting.
  bool hasInput() {
    // A zero timeout makes this a check, not a wait. POLLIN also reports a closed peer, so an
    // answer and a hang-up look the same here.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  // Loops because send may accept only part of the data. MSG_NOSIGNAL turns a write to a closed
  // connection into an error return, not a SIGPIPE that would end the test process.
  bool send(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Appends what arrives within `wait`; false at the end of the stream or when nothing came.
  bool readSome(std::string& into, std::chrono::milliseconds wait) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or a poll error both return false, and so does a closed or never-connected socket.
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buf[65536];
    // One recv per call, up to 64 KiB; callers loop when they need more.
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
  }
  // Everything until the server closes the connection.
  std::string readAll(std::chrono::milliseconds limit = 5s) {
    // Keeps reading until the server closes the connection, an error ends the read, or `limit`
    // runs out. Each wait is only the time left before the deadline, so the total never goes far
    // past `limit`. Requests read this way need "Connection: close", or the call waits out the
    // whole limit.
    std::string out;
    auto end = Clock::now() + limit;
    while (Clock::now() < end &&
           readSome(out, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()))) {
    }
    return out;
  }

private:
  int fd_;
};

// One HTTP answer read raw: the status code, the header block without its blank line, and
// everything after it as the body, undecoded.
struct RawAnswer {
  int status = 0;
  std::string head, body;

  // Matches the header name ignoring ASCII case and returns the first match's value with the
  // spaces around it trimmed. A missing header gives an empty string, and so does the status line,
  // which has no colon before its value.
  std::string header(std::string_view name) const {
    for (const auto& line : split(head, '\n')) {
      auto colon = line.find(':');
      if (colon != std::string::npos && toLowerASCII(line.substr(0, colon)) == toLowerASCII(name))
        return std::string(trimSpace(line.substr(colon + 1)));
    }
    return {};
  }
};

RawAnswer parseAnswer(const std::string& wire) {
  RawAnswer a;
  // If no blank line arrived, the whole text becomes the head and the body stays empty.
  auto end = wire.find("\r\n\r\n");
  a.head = wire.substr(0, end);
  if (end != std::string::npos) a.body = wire.substr(end + 4);
  // The status is read from just after the 9-character "HTTP/1.1 " prefix. Any other start leaves
  // it at 0, which fails every status check.
  if (wire.starts_with("HTTP/1.1 ")) a.status = std::atoi(wire.c_str() + 9);
  return a;
}

// One server-sent event. ping is true only for a comment line that is exactly ": ping"; other
// comment lines leave it false.
struct Frame {
  std::string event, data;
  bool ping = false;
};

// One page's event stream, read by hand: the chunked body is decoded here and split into frames.
class EventStream {
public:
  EventStream(int port, const std::string& token, int receiveBuffer = 0) : conn_(port, receiveBuffer) {
    // No "Connection: close" is sent, so the stream stays open. The token goes in the header
    // because this client has no session cookie.
    conn_.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nX-FY-Token: " + token + "\r\n\r\n");
  }

  // The next frame, or nothing when none arrives within `wait`.
  std::optional<Frame> next(std::chrono::milliseconds wait = 3s) {
    // Frames already decoded are returned before any read. Otherwise it waits only for the time
    // left before the deadline, decodes what came, and tries again. It gives up when time runs out
    // or the connection ends.
    auto end = Clock::now() + wait;
    for (;;) {
      if (auto f = takeFrame()) return f;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left <= 0ms || !conn_.readSome(raw_, left)) return std::nullopt;
      decode();
    }
  }
  const std::string& head() const { return head_; }
  void close() { conn_.close(); }

private:
  void decode() {
    // The response head is split off once. After that, raw_ holds only chunked body bytes.
    if (!gotHead_) {
      auto end = raw_.find("\r\n\r\n");
      if (end == std::string::npos) return;
      head_ = raw_.substr(0, end);
      raw_.erase(0, end + 4);
      gotHead_ = true;
    }
    for (;;) {
      auto eol = raw_.find("\r\n");
      if (eol == std::string::npos) return;
      // Each chunk is a hex size line, the data, then CRLF. For "5\r\nhello\r\n", eol is 1, so the
      // whole chunk needs 1 + 2 + 5 + 2 = 10 bytes before it is taken. Until then the bytes wait
      // in raw_ for the next read.
      size_t size = std::stoul(raw_.substr(0, eol), nullptr, 16);
      if (raw_.size() < eol + 2 + size + 2) return;
      text_ += raw_.substr(eol + 2, size);
      raw_.erase(0, eol + 2 + size + 2);
    }
  }
  std::optional<Frame> takeFrame() {
    // A frame ends at the first blank line. Text after it stays in text_ for later calls.
    auto end = text_.find("\n\n");
    if (end == std::string::npos) return std::nullopt;
    Frame f;
    // Only single-line fields are read; a second data line would replace the first. Fields other
    // than event, data and comments are ignored.
    for (const auto& line : split(text_.substr(0, end), '\n')) {
      if (line.starts_with("event: ")) f.event = line.substr(7);
      if (line.starts_with("data: ")) f.data = line.substr(6);
      if (line.starts_with(":")) f.ping = line == ": ping";
    }
    text_.erase(0, end + 2);
    return f;
  }

  Conn conn_;
  std::string raw_, head_, text_;
  bool gotHead_ = false;
};

json::Json parsed(const std::string& body) {
  // A body that is not JSON gives a default Json, so the field checks after it fail instead of
  // throwing.
  auto j = json::parse(body);
  return j ? *j : json::Json();
}

void expectSecurityHeaders(const httplib::Result& r, const std::string& what) {
  // Inside this void helper, ASSERT_TRUE only returns from the helper. The calling test goes on,
  // and the failure is still recorded.
  ASSERT_TRUE(r) << what;
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << what;
  EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer") << what;
  EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY") << what;
}

// Members are built in the order they are declared. So the temporary home and the APPDATA and HOME
// overrides are in place before the app is built, and the app's files land in the temporary
// directory.
class Web : public ::testing::Test {
protected:
  testing::TempDir home;
  testing::ScopedEnv appdata{"APPDATA", home.path().string()};
  testing::ScopedEnv homeEnv{"HOME", home.path().string()};
  FakePlatform os;
  WebApp app{os, defaultConfig()};
  std::unique_ptr<WebServer> server;

  void SetUp() override {
    // A Java search with nowhere to look, finished and pushed before any test counts the pushes it sees.
    app.SetJavaSearch({});
    // The loop waits up to 400 × 5 ms = 2 s for the Java check to finish. The pause after it gives
    // the resulting push time to go out, so it does not show up as an extra frame in tests that
    // open a stream.
    app.Start();
    for (int i = 0; i < 400 && !app.Snapshot(false)["game"]["javaChecked"].get<bool>(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    // A port picked just before starting, so parallel tests and a running launcher on the default
    // port stay out of each other's way.
    auto s = WebServer::Start(app, freePort());
    ASSERT_TRUE(s) << s.error().text;
    server = std::move(*s);
  }
  // The server is dropped first, while the app it serves and the fake platform still exist.
  void TearDown() override { server.reset(); }

  int port() const { return server->port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  // The connect timeout is short because everything is on loopback. The read timeout is long
  // enough for the slower upload cases. By default the token goes in the header on every request.
  httplib::Client client(bool withToken = true) const {
    httplib::Client c("127.0.0.1", port());
    c.set_connection_timeout(2);
    c.set_read_timeout(10);
    if (withToken) c.set_default_headers({{"X-FY-Token", server->token()}});
    return c;
  }
  fs::path root() const { return app.root(); }
  // The raw answer to a request written out in full.
  RawAnswer raw(const std::string& request) {
    // A fresh socket each time, read until the server closes it, so the request should ask for
    // "Connection: close".
    Conn c(port());
    c.send(request);
    return parseAnswer(c.readAll());
  }
};

TEST_F(Web, HostMustNameThisServer) {
  struct Case {
    std::string host;
    int status;
  } cases[] = {
      {host(), 200},
      {"localhost:" + std::to_string(port()), 200},
      {"evil.example", 403},
      {"evil.example:" + std::to_string(port()), 403},
      {"127.0.0.1", 403},
      {"127.0.0.1:" + std::to_string(port() + 1), 403},
      {"[::1]:" + std::to_string(port()), 403},
  };
  auto c = client();
  for (const auto& k : cases) {
    auto r = c.Get("/api/state", {{"Host", k.host}});
    ASSERT_TRUE(r) << k.host;
    EXPECT_EQ(r->status, k.status) << k.host;
    if (k.status == 403) {
      EXPECT_EQ(trimSpace(r->body), "forbidden") << k.host;
    }
  }
}

// Each answer type is checked, including the 401, 404, 403 and 405 refusals, so the headers cannot
// depend on which handler answered.
TEST_F(Web, SecurityHeadersOnEveryAnswer) {
  auto c = client();
  auto anonymous = client(false);
  expectSecurityHeaders(c.Get("/"), "page");
  expectSecurityHeaders(c.Get("/app.js"), "file");
  expectSecurityHeaders(c.Get("/api/state"), "API");
  expectSecurityHeaders(anonymous.Get("/api/state"), "401");
  expectSecurityHeaders(c.Get("/no-such-file.js"), "404");
  expectSecurityHeaders(c.Get("/", {{"Host", "evil.example"}}), "403");
  expectSecurityHeaders(c.Put("/", "x", "text/plain"), "405");
}

TEST_F(Web, ApiNeedsTheToken) {
  const std::string t = server->token();
  std::string oneOff = t;
  // Position 40 lies inside the 64-character token. Flipping it between 'a' and 'b' gives a value
  // that differs in exactly one byte.
  oneOff[40] = oneOff[40] == 'a' ? 'b' : 'a';
  std::string upper = t;
  // The token is lower-case hex, so upper-casing it changes every letter. The check must compare
  // bytes exactly, ignoring no case.
  for (auto& ch : upper)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string name;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"nothing", {}, 401},
      {"cookie", {{"Cookie", "fy_session=" + t}}, 200},
      {"cookie among others", {{"Cookie", "theme=dark; fy_session=" + t + "; lang=en"}}, 200},
      {"header", {{"X-FY-Token", t}}, 200},
      {"cookie under another name", {{"Cookie", "xfy_session=" + t}}, 401},
      {"longer", {{"X-FY-Token", t + "0"}}, 401},
      {"shorter", {{"Cookie", "fy_session=" + t.substr(0, t.size() - 1)}}, 401},
      {"one byte off", {{"X-FY-Token", oneOff}}, 401},
      {"upper case", {{"X-FY-Token", upper}}, 401},
      {"empty", {{"X-FY-Token", ""}, {"Cookie", "fy_session="}}, 401},
  };
  // 64 lower-case hex characters, the form the one-byte and upper-case cases depend on.
  ASSERT_EQ(t.size(), 64u);
  EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
  auto c = client(false);
  for (const auto& k : cases) {
    for (const char* path : {"/api/state", "/api/log", "/api/skin/Steve"}) {
      // A valid token on the skin route would make the server fetch the avatar from its service.
      // So for that route only the refusals are checked.
      if (k.status == 200 && std::string(path) == "/api/skin/Steve") continue; // would reach the network
      auto r = c.Get(path, k.headers);
      ASSERT_TRUE(r) << k.name;
      EXPECT_EQ(r->status, k.status) << k.name << " " << path;
      if (k.status != 401) continue;
      // A refused request gets JSON that the page can show as an error: ok false and the
      // expired-window text, in a JSON content type.
      auto j = parsed(r->body);
      EXPECT_EQ(j["ok"], false) << k.name;
      EXPECT_EQ(j["error"], "This launcher window has expired \u2014 close it and start the launcher again.")
          << r->body;
      EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    }
  }
}

TEST_F(Web, LaunchCodeBecomesTheSessionCookieOnce) {
  auto c = client(false);
  std::string address = server->startAddress();
  // The code is everything after "?k=", so it is taken from the address as given, without parsing
  // a URL.
  ASSERT_TRUE(address.starts_with(server->origin() + "/?k=")) << address;
  EXPECT_EQ(address.find(server->token()), std::string::npos) << "the token must not travel in the address";
  std::string code = address.substr(address.find("?k=") + 3);

  auto first = c.Get("/?k=" + code);
  ASSERT_TRUE(first);
  // A valid code answers 303 to "/" with the session cookie. The redirect keeps the code out of
  // the address the window goes on showing.
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->get_header_value("Location"), "/");
  std::string cookie = first->get_header_value("Set-Cookie");
  auto parts = split(cookie, ';');
  ASSERT_FALSE(parts.empty()) << cookie;
  EXPECT_EQ(parts[0], "fy_session=" + server->token());
  std::set<std::string> attributes;
  for (size_t i = 1; i < parts.size(); ++i)
    attributes.insert(toLowerASCII(trimSpace(parts[i])));
  // The attributes are lower-cased and collected in a set, so their order and spelling do not
  // matter. The set must equal these three exactly, so no expiry or other attribute is allowed.
  EXPECT_EQ(attributes, (std::set<std::string>{"path=/", "httponly", "samesite=strict"})) << cookie;
  auto withCookie = c.Get("/api/state", {{"Cookie", parts[0]}});
  ASSERT_TRUE(withCookie);
  EXPECT_EQ(withCookie->status, 200);

  // A 1 ms life and a 20 ms sleep make this code expired by the time it is tried.
  std::string expiring = server->startAddress(1ms);
  std::this_thread::sleep_for(20ms);
  struct Case {
    std::string name, k;
  } refused[] = {
      {"the same code again", code},
      {"a wrong code", std::string(code.size(), 'a')},
      {"the token itself", server->token()},
      {"an expired code", expiring.substr(expiring.find("?k=") + 3)},
  };
  // A refused code still gets a 303 to "/", but without a cookie. The page then loads without a
  // session and its API calls get 401.
  for (const auto& k : refused) {
    auto r = c.Get("/?k=" + k.k);
    ASSERT_TRUE(r) << k.name;
    EXPECT_EQ(r->status, 303) << k.name;
    EXPECT_EQ(r->get_header_value("Location"), "/") << k.name;
    EXPECT_FALSE(r->has_header("Set-Cookie")) << k.name;
  }
}

// A POST with no Origin header is accepted. One that names an origin must match this server's
// scheme, host and port; "null" and https are refused. GETs carrying the same headers are still
// answered, so the check applies only to requests that change state.
TEST_F(Web, StateChangingRequestsNeedOurOrigin) {
  const std::string p = std::to_string(port());
  struct Case {
    std::optional<std::string> origin;
    int status;
  } cases[] = {
      {std::nullopt, 200},
      {"http://127.0.0.1:" + p, 200},
      {"http://localhost:" + p, 200},
      {"http://evil.example", 403},
      {"http://127.0.0.1:" + std::to_string(port() + 1), 403},
      {"https://127.0.0.1:" + p, 403},
      {"null", 403},
  };
  auto c = client();
  for (const auto& k : cases) {
    std::string label = k.origin.value_or("(none)");
    httplib::Headers h;
    if (k.origin) h.emplace("Origin", *k.origin);
    auto post = c.Post("/api/action", h, R"({"type":"copyCrash"})", "application/json");
    ASSERT_TRUE(post) << label;
    EXPECT_EQ(post->status, k.status) << label;
    if (k.status == 403) {
      auto j = parsed(post->body);
      EXPECT_EQ(j["ok"], false);
      EXPECT_EQ(j["error"], "cross-origin request refused") << post->body;
    }
    auto get = c.Get("/api/state", h);
    ASSERT_TRUE(get) << label;
    EXPECT_EQ(get->status, 200) << "reading is not refused for " << label;
  }
}

// Each route has a fixed set of methods. A known route asked with another method answers 405 with
// a plain "method not allowed", not 404.
TEST_F(Web, WrongMethodGets405) {
  struct Case {
    std::string method, path;
  } cases[] = {
      {"POST", "/"},
      {"PUT", "/index.html"},
      {"DELETE", "/app.js"},
      {"GET", "/api/action"},
      {"GET", "/api/mods/upload"},
      {"GET", "/api/wardrobe/upload"},
      {"GET", "/api/window/show"},
  };
  auto c = client();
  for (const auto& k : cases) {
    httplib::Request req;
    req.method = k.method;
    req.path = k.path;
    req.headers = {{"X-FY-Token", server->token()}};
    // httplib needs a body for these methods, and "{}" is one the action route could parse, so the
    // method alone decides the answer.
    if (k.method != "GET") req.body = "{}";
    auto r = c.send(req);
    ASSERT_TRUE(r) << k.method << " " << k.path;
    EXPECT_EQ(r->status, 405) << k.method << " " << k.path;
    EXPECT_EQ(trimSpace(r->body), "method not allowed") << k.method << " " << k.path;
  }
}

// Problems with the request itself answer 400 "bad request". Actions that run and fail answer 200
// with ok false and the action's message. Every answer carries no-store.
TEST_F(Web, ActionAnswers) {
  struct Case {
    std::string name, body;
    int status;
    bool ok;
    std::string error;
  } cases[] = {
      {"not JSON", "{", 400, false, "bad request"},
      {"empty", "", 400, false, "bad request"},
      {"a field of the wrong type", R"({"type":5})", 400, false, "bad request"},
      {"a body over 65,536 bytes", R"({"type":"copyCrash","text":")" + std::string(70000 - 30, 'x') + R"("})",
       400, false, "bad request"},
      {"an unknown type", R"({"type":"noSuchThing"})", 200, false, "Unknown action \"noSuchThing\""},
      {"a failing action", R"({"type":"open","url":"file:///etc/passwd"})", 200, false,
       "Only web links can be opened"},
      {"a later feature", R"({"type":"sync.now"})", 200, false, "This feature isn't available yet"},
      {"a query", R"({"type":"copyCrash"})", 200, true, ""},
      {"a web link", R"({"type":"open","url":"https://ferrowynd.example/rules"})", 200, true, ""},
  };
  auto c = client();
  for (const auto& k : cases) {
    auto r = c.Post("/api/action", k.body, "application/json");
    ASSERT_TRUE(r) << k.name;
    EXPECT_EQ(r->status, k.status) << k.name;
    auto j = parsed(r->body);
    EXPECT_EQ(j["ok"], k.ok) << k.name << ": " << r->body;
    if (!k.ok) {
      EXPECT_EQ(j["error"], k.error) << k.name;
    }
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store") << k.name;
  }
  // Only the accepted web link reaches the desktop. The refused file address calls nothing.
  EXPECT_EQ(os.calls(), std::vector<std::string>{"OpenURL https://ferrowynd.example/rules"})
      << "only the web link reaches the desktop";
  // The server must still answer on a fresh connection after refusing an oversized body.
  auto after = c.Post("/api/action", R"({"type":"copyCrash"})", "application/json");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

// Keys an action adds to its reply, "link" here and "text" for the crash copy, sit at the top
// level next to "ok", not inside another object.
TEST_F(Web, ActionReplyKeysSitBesideOk) {
  app.OpenLink("view", "mods");
  auto r = client().Post("/api/action", R"({"type":"link.take"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(parsed(r->body), json::Json::parse(R"({"ok":true,"link":{"action":"view","view":"mods"}})"))
      << r->body;
  auto crash = client().Post("/api/action", R"({"type":"copyCrash"})", "application/json");
  ASSERT_TRUE(crash);
  EXPECT_EQ(parsed(crash->body), json::Json::parse(R"({"ok":true,"text":""})")) << crash->body;
}

// Oversized uploads are refused on the declared length alone: the test sends only a few bytes, so an
// answer that waited for the body would arrive only after the server's read time limit.
TEST_F(Web, UploadLimits) {
  struct Case {
    std::string path;
    uint64_t declared;
    int status;
    std::string error;
  } cases[] = {
      {"/api/mods/upload?name=big.jar", 104857601, 413, "That file is too large to be a mod."},
      {"/api/mods/upload?name=huge.jar", 1ull << 40, 413, "That file is too large to be a mod."},
      {"/api/wardrobe/upload?label=x", 65537, 413, "Skins are PNG files under 64 KB."},
      {"/api/action", 70000, 400, "bad request"},
      {"/api/mods/upload?name=small.jar", 10, 400, "That file isn't a valid mod (not a Java archive)"},
      {"/api/wardrobe/upload?label=x", 10, 400, "This feature isn't available yet"},
  };
  for (const auto& k : cases) {
    auto start = Clock::now();
    Conn conn(port());
    conn.send("POST " + k.path + " HTTP/1.1\r\nHost: " + host() + "\r\nX-FY-Token: " + server->token() +
              "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(k.declared) +
              "\r\nConnection: close\r\n\r\n0123456789");
    // The 20 s read limit is only a safety net. The 2 s check below is what shows the server did
    // not wait for the missing bytes.
    auto a = parseAnswer(conn.readAll(20s));
    EXPECT_LT(Clock::now() - start, 2s) << k.path;
    EXPECT_EQ(a.status, k.status) << k.path << " " << k.declared;
    auto j = parsed(a.body);
    EXPECT_EQ(j["ok"], false) << a.body;
    EXPECT_EQ(j["error"], k.error) << k.path << " " << k.declared;
  }
}

// Uploads go through the mods folder's rules over the wire, and no temporary file outlives its request,
// whatever the answer.
TEST_F(Web, ModUploads) {
  // Two real archives are built: one with code, and one holding only pack.mcmeta. The "not a Java
  // archive" case uses plain text.
  testing::ModJars maker;
  ASSERT_TRUE(maker.ok());
  auto jar = *readFile(*maker.make("plain.jar", {}));
  auto noCode = *readFile(*maker.make("pack.jar", {{"pack.mcmeta", "{}"}}, false));
  auto mods = app.root() / "mods";
  // Lists the ".upload-" files in the mods folder. After each request, whatever its answer, this
  // list must be empty.
  auto leftovers = [&] {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(mods, ec))
      if (e.path().filename().string().starts_with(".upload-")) out.push_back(e.path().filename().string());
    return out;
  };
  const std::string badName = "Only .jar or .zip mod files with a plain file name can be added";
  struct {
    std::string name, bytes;
    int status;
    std::string answer; // the display name, or the error
  } cases[] = {
      {"Plain_Mod-1.2.3.jar", jar, 200, "Plain Mod"},
      {"../evil.jar", jar, 200, "evil"},
      {".hidden.jar", jar, 400, badName},
      {"setup.exe", jar, 400, badName},
      {"Plain_Mod-1.2.3.jar", jar, 400, "Plain_Mod-1.2.3.jar is already installed"},
      {"pack.jar", noCode, 400,
       "That jar has no code in it \u2014 is it a resource pack? Put packs in the resourcepacks folder"},
      {"notes.jar", "just text", 400, "That file isn't a valid mod (not a Java archive)"},
  };
  auto c = client();
  for (const auto& k : cases) {
    auto r = c.Post("/api/mods/upload?name=" + httplib::detail::encode_query_param(k.name), k.bytes,
                    "application/java-archive");
    ASSERT_TRUE(r) << k.name;
    EXPECT_EQ(r->status, k.status) << k.name << " " << r->body;
    auto j = parsed(r->body);
    EXPECT_EQ(j["ok"], k.status == 200) << r->body;
    EXPECT_EQ(j[k.status == 200 ? "name" : "error"], k.answer) << k.name;
    EXPECT_TRUE(leftovers().empty()) << k.name;
  }
  EXPECT_EQ(*readFile(mods / "evil.jar"), jar);
  EXPECT_FALSE(fs::exists(app.root() / "evil.jar"));
  // Three rows: the loader's own and the two accepted uploads; the refused cases added nothing.
  EXPECT_EQ(app.Snapshot(false)["mods"].size(), 3u) << "the loader's row and the two added mods";

  // A chunked body carries no length: the server stops reading it at the cap (the sender offers 300 MiB),
  // and nothing of it stays.
  std::string block(1 << 20, 'x');
  // The lambda feeds 1 MiB blocks until 300 MiB has been offered. sent counts what was handed to
  // httplib, which stops when the server closes the connection or sink.write fails.
  size_t sent = 0;
  auto big = c.Post(
      "/api/mods/upload?name=big.jar",
      [&](size_t, httplib::DataSink& sink) {
        if (sent >= 300u << 20) {
          sink.done();
          return true;
        }
        sent += block.size();
        return sink.write(block.data(), block.size());
      },
      "application/java-archive");
  // The server may close the connection before httplib finishes sending, and then no answer
  // arrives. So the status is checked only when there is one; the size and file checks run either
  // way.
  if (big) {
    EXPECT_EQ(big->status, 400);
    EXPECT_EQ(parsed(big->body)["error"], "That file is too large to be a mod");
  }
  // Less than 120 MiB sent shows the server stopped near its 100 MiB cap instead of reading the
  // whole 300 MiB.
  EXPECT_LT(sent, 120u << 20) << "the server kept reading past the cap";
  EXPECT_FALSE(fs::exists(mods / "big.jar"));
  EXPECT_TRUE(leftovers().empty());

  // A sender that goes away part way through: the partial file is deleted.
  {
    Conn conn(port());
    // 100,000 bytes are declared but only the first 100 of the jar are sent. The half-close then
    // tells the server no more will come.
    conn.send("POST /api/mods/upload?name=cut.jar HTTP/1.1\r\nHost: " + host() + "\r\nX-FY-Token: " +
              server->token() + "\r\nContent-Length: 100000\r\n\r\n" + jar.substr(0, 100));
    conn.shutdownWrite();
    auto a = parseAnswer(conn.readAll(5s));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(parsed(a.body)["error"], "The upload was cut off") << a.body;
  }
  EXPECT_FALSE(fs::exists(mods / "cut.jar"));
  EXPECT_TRUE(leftovers().empty());

  // Refusals before the body is read still answer on a connection that stays usable.
  auto refused = c.Post("/api/mods/upload?name=x.exe", jar, "application/java-archive");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  auto after = c.Post("/api/action", R"({"type":"copyCrash"})", "application/json");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

// Routes of unfinished features answer 404 with the same plain body as any unknown path, even when
// the name is well formed.
TEST_F(Web, FilesOfLaterFeaturesAreNotFound) {
  auto c = client();
  for (const char* path :
       {"/api/wardrobe/0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef.png",
        "/api/server-icon/some-server.png", "/api/server-icon/x"}) {
    auto r = c.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(trimSpace(r->body), "404 page not found") << path;
  }
}

// A stand-in avatar service on loopback, installed in the endpoints table for the life of the object.
class AvatarService {
public:
  // Serves skins by name from an in-memory map and 404s unknown names. It counts every request,
  // even ones that find nothing. It also keeps the last User-Agent it saw, to check how the
  // launcher names itself.
  explicit AvatarService(const fs::path& dir) {
    srv.Get(R"(/skin/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      std::lock_guard lock(mu);
      auto it = skins.find(req.matches[1]);
      if (it == skins.end()) {
        res.status = 404;
        return;
      }
      lastAgent_ = req.get_header_value("User-Agent");
      res.set_content(it->second, "image/png");
    });
    // Binding to any free loopback port before listening tells the test the port before the
    // endpoints file is written.
    port = srv.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { srv.listen_after_bind(); });
    // Busy-waits until httplib reports it is listening, so the first request cannot arrive before
    // the listener is up.
    while (!srv.is_running())
      std::this_thread::sleep_for(2ms);
    auto file = dir / "endpoints.json";
    (void)writeFile(file, R"({"avatars": "http://127.0.0.1:)" + std::to_string(port) + "\"}");
    env.emplace("FERROWYND_ENDPOINTS", file.string());
    auto r = initEndpoints();
    EXPECT_TRUE(r) << r.error().text;
  }
  ~AvatarService() {
    // The environment is restored before reloading, so tests that run later get the usual
    // endpoints table, not this stub.
    stop();
    env.reset();
    (void)initEndpoints();
  }
  // Also called from the destructor. The joinable check makes a second call harmless after a test
  // has already stopped the service.
  void stop() {
    srv.stop();
    if (thread.joinable()) thread.join();
  }
  void put(const std::string& name, std::string bytes) {
    std::lock_guard lock(mu);
    skins[name] = std::move(bytes);
  }

  std::string lastAgent() {
    std::lock_guard lock(mu);
    return lastAgent_;
  }
  std::atomic<int> hits{0};

private:
  httplib::Server srv;
  std::thread thread;
  int port = 0;
  std::mutex mu;
  std::map<std::string, std::string> skins;
  std::string lastAgent_;
  std::optional<testing::ScopedEnv> env;
};

// Of the images tried, only 64x64 and 64x32 pass. A wider, a taller, a non-image and a missing
// skin all give 404. Each name is asked with and without ".png". An accepted skin is also stored
// in a cache file named by the lower-cased name, with mode 0644.
TEST_F(Web, SkinsFromTheAvatarService) {
  AvatarService avatars(home.path());
  struct Case {
    std::string name, served; // nothing served: the service answers 404
    int status;
  } cases[] = {
      {"Steve", png(64, 64, 10), 200},
      {"Old_Skin", png(64, 32, 20), 200},
      {"Wide", png(128, 64), 404},
      {"Tall", png(64, 48), 404},
      {"Garbage", "not a picture at all, just some text", 404},
      {"Nobody", "", 404},
  };
  for (const auto& k : cases)
    if (!k.served.empty()) avatars.put(k.name, k.served);
  auto c = client();
  for (const auto& k : cases) {
    for (std::string suffix : {"", ".png"}) {
      auto r = c.Get("/api/skin/" + k.name + suffix);
      ASSERT_TRUE(r) << k.name;
      EXPECT_EQ(r->status, k.status) << k.name << suffix;
      auto cached = root() / "launcher-ui" / "skins" / (toLowerASCII(k.name) + ".png");
      if (k.status == 200) {
        EXPECT_EQ(r->body, k.served) << k.name;
        EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
        // A skin may be kept by the browser for 60 seconds, privately; the cache on disk is
        // checked separately.
        EXPECT_EQ(r->get_header_value("Cache-Control"), "private, max-age=60");
        struct stat st {};
        ASSERT_EQ(::stat(cached.c_str(), &st), 0) << cached;
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        EXPECT_EQ(*readFile(cached), k.served);
      } else {
        EXPECT_EQ(trimSpace(r->body), "404 page not found");
        EXPECT_FALSE(fs::exists(cached)) << "no cache for " << k.name;
      }
    }
  }
  EXPECT_EQ(avatars.lastAgent(), "FerrowyndLauncher/2.0.0");

  int before = avatars.hits;
  // Names refused before any fetch: too short, with hyphens, 17 characters long, an encoded "../",
  // and empty. The hit counter must not move for any of them.
  for (const char* bad : {"/api/skin/ab", "/api/skin/ab.png", "/api/skin/a-b-c",
                          "/api/skin/abcdefghijklmnopq", "/api/skin/..%2Fsteve", "/api/skin/"}) {
    auto r = c.Get(bad);
    ASSERT_TRUE(r) << bad;
    EXPECT_EQ(r->status, 404) << bad;
  }
  EXPECT_EQ(avatars.hits, before) << "a bad name must not reach the service";
}

TEST_F(Web, SkinCacheLastsADayAndOutlivesTheService) {
  AvatarService avatars(home.path());
  const std::string first = png(64, 64, 10), second = png(64, 64, 200);
  avatars.put("Steve", first);
  auto c = client();
  // Turns a failure into "status N", with 0 when no answer came, so a mismatch shows in the
  // failure message.
  auto get = [&] {
    auto r = c.Get("/api/skin/Steve");
    return r && r->status == 200 ? r->body : "status " + std::to_string(r ? r->status : 0);
  };
  EXPECT_EQ(get(), first);
  EXPECT_EQ(avatars.hits, 1);
  avatars.put("Steve", second);
  EXPECT_EQ(get(), first) << "a fresh cache answers without the service";
  EXPECT_EQ(avatars.hits, 1);

  auto cached = root() / "launcher-ui" / "skins" / "steve.png";
  // Ages the cached file by setting its modification time back, so the test need not wait a day.
  auto age = [&](std::chrono::hours h) { fs::last_write_time(cached, fs::file_time_type::clock::now() - h); };
  // At 25 h the cache is past its one-day life, so the next request fetches the second picture and
  // the hit count becomes 2.
  age(25h);
  EXPECT_EQ(get(), second) << "a day-old cache is fetched anew";
  EXPECT_EQ(avatars.hits, 2);

  // Past its life, with the service down, the old file is still served. Only when the file is gone
  // does the answer become 404.
  age(48h);
  avatars.stop();
  EXPECT_EQ(get(), second) << "a stale cache beats no skin while the service is down";
  fs::remove(cached);
  EXPECT_EQ(get(), "status 404");
}

TEST_F(Web, Screenshots) {
  auto shots = root() / "screenshots";
  fs::create_directories(shots);
  const std::string shot = png(1280, 720, 77);
  ASSERT_TRUE(writeFile(shots / "2024-05-01_12.00.00.png", shot));
  // A .png name with no PNG inside. The thumbnail request below gets the file itself back, as
  // image/png, and no JPEG.
  ASSERT_TRUE(writeFile(shots / "fake.png", "this is not a PNG"));
  // A readable PNG whose name contains "..". Both requests for it are refused with 404 even though
  // the file exists.
  ASSERT_TRUE(writeFile(shots / "a..b.png", shot));
  auto c = client();

  struct Case {
    std::string path;
    int status;
    std::string type;
  } cases[] = {
      {"/api/screenshots/2024-05-01_12.00.00.png", 200, "image/png"},
      {"/api/screenshots/2024-05-01_12.00.00.png?thumb=", 200, "image/png"},
      {"/api/screenshots/2024-05-01_12.00.00.png?thumb=1", 200, "image/jpeg"},
      {"/api/screenshots/fake.png?thumb=1", 200, "image/png"},
      {"/api/screenshots/a..b.png", 404, ""},
      {"/api/screenshots/a..b.png?thumb=1", 404, ""},
      {"/api/screenshots/missing.png", 404, ""},
      {"/api/screenshots/missing.png?thumb=1", 404, ""},
      {"/api/screenshots/notes.txt", 404, ""},
      {"/api/screenshots/..%2Flauncher.png", 404, ""},
  };
  for (const auto& k : cases) {
    auto r = c.Get(k.path);
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(r->status, k.status) << k.path;
    if (k.status != 200) {
      EXPECT_EQ(trimSpace(r->body), "404 page not found") << k.path;
      continue;
    }
    EXPECT_EQ(r->get_header_value("Content-Type"), k.type) << k.path;
    if (k.type == "image/jpeg") {
      EXPECT_EQ(r->get_header_value("Cache-Control"), "private, max-age=86400");
      // These three bytes are how every JPEG file starts.
      EXPECT_TRUE(r->body.starts_with("\xff\xd8\xff")) << "a JPEG";
    } else if (k.path.find("fake") != std::string::npos) {
      EXPECT_EQ(r->body, "this is not a PNG");
    } else {
      EXPECT_EQ(r->body, shot);
    }
  }

  // Conditional requests and ranges work as for the page's files.
  auto full = c.Get("/api/screenshots/2024-05-01_12.00.00.png");
  ASSERT_TRUE(full);
  auto unchanged =
      c.Get("/api/screenshots/2024-05-01_12.00.00.png", {{"If-None-Match", full->get_header_value("ETag")}});
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->status, 304);
  // The first 8 bytes of a PNG are its fixed signature. A 206 with exactly them shows ranges work
  // on screenshots.
  auto signature = c.Get("/api/screenshots/2024-05-01_12.00.00.png", {{"Range", "bytes=0-7"}});
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->status, 206);
  EXPECT_EQ(signature->body, shot.substr(0, 8));

  // The thumbnail is kept under the screenshot's modification time and served again from there.
  struct stat st {};
  ASSERT_EQ(::stat((shots / "2024-05-01_12.00.00.png").c_str(), &st), 0);
  // The thumbnail's file name pairs the screenshot's name with its modification time in seconds. A
  // changed screenshot therefore gets a new name, not the stale thumbnail.
  auto thumb = root() / "launcher-ui" / "thumbs" /
               ("2024-05-01_12.00.00-" + std::to_string(st.st_mtim.tv_sec) + ".jpg");
  ASSERT_TRUE(fs::exists(thumb));
  // Overwriting the stored thumbnail and getting that text back shows the second request read the
  // kept file instead of making a new one.
  ASSERT_TRUE(writeFile(thumb, "kept thumbnail"));
  auto again = c.Get("/api/screenshots/2024-05-01_12.00.00.png?thumb=1");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "kept thumbnail");
  EXPECT_EQ(again->get_header_value("Content-Type"), "image/jpeg");
}

TEST_F(Web, LogAndState) {
  // The second line holds HTML tags, to check they are escaped in the JSON while still reading
  // back unchanged.
  app.appendLog({"[12:00:00] first", "[12:00:01] <b>second</b>"}, true);
  auto c = client();
  auto log = c.Get("/api/log");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->status, 200);
  EXPECT_EQ(log->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(log->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(log->body.ends_with("}\n")) << log->body;
  // No raw "<b>" is in the body, yet the parsed lines equal the originals, so the angle brackets
  // are escaped inside JSON strings.
  EXPECT_EQ(log->body.find("<b>"), std::string::npos) << "HTML-sensitive characters are escaped";
  EXPECT_EQ(parsed(log->body),
            json::Json::parse(R"({"lines":["[12:00:00] first","[12:00:01] <b>second</b>"]})"));

  auto state = c.Get("/api/state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  EXPECT_TRUE(parsed(state->body).is_object()) << state->body;
}

TEST_F(Web, SecondStartShowsTheWindowAndPassesTheLink) {
  // The counter lives in a shared_ptr so the callback can still reach it if the hand-over thread
  // calls it after the test's locals are gone.
  auto focused = std::make_shared<std::atomic<int>>(0);
  server->SetFocus([focused] { ++*focused; });
  EventStream stream(port(), server->token());
  auto first = stream.next();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->event, "state");

  // The link comes URL-encoded in the query. The answer is a plain ok, and the link reaches the
  // page separately, as a "link" event on its stream.
  auto r = client().Post("/api/window/show?link=ferrowynd%3A%2F%2Fview%2Fmods", "", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(parsed(r->body), json::Json::parse(R"({"ok":true})"));
  auto deadline = Clock::now() + 3s;
  while (*focused == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(*focused, 1) << "the window is brought forward";

  std::optional<Frame> f;
  // Any state or toast frames pushed before the link are skipped. The search ends at the link or
  // when a 3 s read finds nothing.
  while ((f = stream.next()) && f->event != "link") {
  }
  ASSERT_TRUE(f) << "no link event";
  EXPECT_EQ(parsed(f->data), json::Json::parse(R"({"action":"view","view":"mods"})")) << f->data;

  // A second start without a link only brings the window forward.
  auto plain = client().Post("/api/window/show", "", "text/plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
}

TEST_F(Web, ThePage) {
  // No token is needed for the page itself; only the API asks for one.
  auto c = client(false);
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-cache");
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
            "default-src 'self'; img-src 'self' data: blob: https:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; connect-src 'self'; font-src 'self'; media-src 'self'; object-src 'none'; "
            "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
  EXPECT_NE(page->body.find("<html"), std::string::npos);
  auto index = c.Get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->body, page->body);

  // HEAD is sent over a raw socket because only the bytes on the wire show that no body came after
  // the headers.
  auto head = raw("HEAD / HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(head.header("Content-Security-Policy"), page->get_header_value("Content-Security-Policy"));
  EXPECT_EQ(head.body, "") << "HEAD answers carry no body";
}

// The icon version that keys both the page's favicon links and the browser's favicon cache: the first five
// bytes of one SHA-256 over the two served icons, 256 first.
TEST_F(Web, IconVersionFollowsTheServedIcons) {
  auto c = client(false);
  auto big = c.Get("/assets/favicon-256.png");
  auto small = c.Get("/assets/favicon-32.png");
  ASSERT_TRUE(big && small);
  ASSERT_EQ(big->status, 200);
  ASSERT_EQ(small->status, 200);
  // Five bytes of the digest as hex give the 10-character version used in both favicon links.
  std::string v = hexEncode(digestBytes(Digest::SHA256, big->body + small->body).substr(0, 5));
  EXPECT_EQ(WebServer::iconVersion(), v);
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("href=\"assets/favicon-256.png?v=" + v + "\""), std::string::npos);
  EXPECT_NE(page->body.find("href=\"assets/favicon-32.png?v=" + v + "\""), std::string::npos);
}

TEST_F(Web, StaticFiles) {
  auto c = client(false);
  auto js = c.Get("/app.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->status, 200);
  EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(js->get_header_value("Cache-Control"), "no-cache");
  std::string tag = js->get_header_value("ETag");
  // The tag is 24 hex characters in double quotes, 26 characters in all.
  ASSERT_EQ(tag.size(), 26u) << tag;
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.back(), '"');
  EXPECT_EQ(tag.substr(1, 24).find_first_not_of("0123456789abcdef"), std::string::npos) << tag;
  // Dot segments are resolved before the file is looked up: "/./x/../app.js" serves the same file
  // as "/app.js".
  EXPECT_EQ(c.Get("/./x/../app.js")->body, js->body);

  struct Case {
    std::string name;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"the same tag", {{"If-None-Match", tag}}, 304},
      {"one of several", {{"If-None-Match", "\"0123\", " + tag}}, 304},
      {"weak", {{"If-None-Match", "W/" + tag}}, 304},
      {"another tag", {{"If-None-Match", "\"000000000000000000000000\""}}, 200},
      {"a range", {{"Range", "bytes=0-9"}}, 206},
      {"a range past the end", {{"Range", "bytes=100000000-"}}, 416},
  };
  for (const auto& k : cases) {
    auto r = c.Get("/app.js", k.headers);
    ASSERT_TRUE(r) << k.name;
    EXPECT_EQ(r->status, k.status) << k.name;
    if (k.status == 304) {
      EXPECT_EQ(r->body, "") << k.name;
    }
    if (k.status == 206) {
      EXPECT_EQ(r->body, js->body.substr(0, 10));
      EXPECT_EQ(r->get_header_value("Content-Range"), "bytes 0-9/" + std::to_string(js->body.size()));
    }
  }

  auto missing = c.Get("/no-such-file.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(trimSpace(missing->body), "404 page not found");
}

TEST_F(Web, StreamStartsWithStateAndKeepsPublishOrder) {
  // Two pages at once. Each gets its own state frame first, then all 50 toasts in the order they
  // were published.
  EventStream a(port(), server->token()), b(port(), server->token());
  for (auto* s : {&a, &b}) {
    auto f = s->next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->event, "state");
    EXPECT_TRUE(parsed(f->data).is_object());
  }
  EXPECT_NE(a.head().find("Content-Type: text/event-stream"), std::string::npos) << a.head();
  EXPECT_NE(a.head().find("Cache-Control: no-store"), std::string::npos) << a.head();
  EXPECT_NE(a.head().find("X-Accel-Buffering: no"), std::string::npos) << a.head();

  for (int i = 0; i < 50; ++i)
    app.events().Publish("toast", json::OJson{{"kind", "info"}, {"text", std::to_string(i)}});
  for (auto* s : {&a, &b})
    for (int i = 0; i < 50; ++i) {
      auto f = s->next();
      ASSERT_TRUE(f) << i;
      EXPECT_EQ(f->event, "toast");
      EXPECT_EQ(parsed(f->data)["text"], std::to_string(i));
    }
}

TEST_F(Web, NewStreamsSeeStateFirstWhileEventsFlow) {
  // Publishes every 100 µs for the whole loop. The jthread asks it to stop and joins it when the
  // test ends.
  std::jthread publisher([&](std::stop_token st) {
    while (!st.stop_requested()) {
      app.events().Publish("toast", json::OJson{{"kind", "info"}, {"text", "busy"}});
      std::this_thread::sleep_for(100us);
    }
  });
  // Each new stream must still get state as its first frame, although toasts are being published
  // while it subscribes.
  for (int i = 0; i < 5; ++i) {
    EventStream s(port(), server->token());
    auto f = s.next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->event, "state") << "stream " << i;
  }
}

TEST_F(Web, NonReadingStreamLosesEventsWithoutSlowingThePublisher) {
  // A small receive window fills quickly, so the server's queue for this page fills as well.
  EventStream slow(port(), server->token(), 4096);
  ASSERT_TRUE(slow.next());
  const std::string filler(16384, 'x');
  auto start = Clock::now();
  // 1000 toasts of about 16 KiB each. Publishing must finish within 500 ms, so a full queue never
  // makes the publisher wait.
  for (int i = 0; i < 1000; ++i)
    app.events().Publish("toast",
                         json::OJson{{"kind", "info"}, {"text", std::to_string(i)}, {"pad", filler}});
  EXPECT_LT(Clock::now() - start, 500ms);

  int count = 0, last = -1;
  // The frames read later must keep rising in number, so dropping leaves gaps but never reorders.
  // At least 64 must arrive, the queue's depth shown by the EventHub test below.
  while (auto f = slow.next(500ms)) {
    int n = std::stoi(parsed(f->data)["text"].get<std::string>());
    EXPECT_GT(n, last) << "order";
    last = n;
    ++count;
  }
  EXPECT_GE(count, 64);
  EXPECT_LT(count, 1000) << "a page that stopped reading cannot have received everything";
}

// A page whose stream stalled must not hold the lock that the window's reopen and the hand-over need while
// the server waits to learn whether it can write.
TEST_F(Web, StalledStreamNeverHoldsTheServerLock) {
  EventStream slow(port(), server->token(), 4096);
  ASSERT_TRUE(slow.next());
  const std::string filler(16384, 'x');
  std::atomic<bool> stop{false};
  // Keeps the stalled stream's queue full for the whole 3 s measurement.
  std::thread publisher([&] {
    for (int i = 0; !stop; ++i) {
      app.events().Publish("toast",
                           json::OJson{{"kind", "info"}, {"text", std::to_string(i)}, {"pad", filler}});
      std::this_thread::sleep_for(5ms);
    }
  });
  auto slowest = Clock::duration::zero();
  auto until = Clock::now() + 3s;
  while (Clock::now() < until) {
    auto start = Clock::now();
    (void)server->startAddress();
    slowest = std::max(slowest, Clock::now() - start);
    std::this_thread::sleep_for(20ms);
  }
  stop = true;
  publisher.join();
  EXPECT_LT(slowest, 1s);
}

// Connections that send their header a byte at a time never finish it within the one deadline for the whole
// header, and never take every worker: a page with the token is answered meanwhile.
TEST_F(Web, SlowHeadersAreCutAndNeverTakeEveryWorker) {
  // A 1.5 s limit for the whole header keeps the test short. 60 connections each send a request
  // line and a Host line, but never the blank line that ends the header.
  server->SetHeaderLimit(1500ms);
  constexpr int kSlow = 60;
  std::vector<std::unique_ptr<Conn>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<Conn>(port()));
    ASSERT_TRUE(slow.back()->send("GET /api/state HTTP/1.1\r\nHost: " + host() + "\r\n"));
  }
  std::vector<Clock::time_point> endedAt(kSlow);
  std::atomic<bool> stop{false};
  auto began = Clock::now();
  // Every 250 ms each live connection gets another header line. That keeps any per-line idle timer
  // from firing, so only the deadline for the whole header can end them. The loop stops after 8 s,
  // or once every connection has ended.
  std::thread trickle([&] {
    while (!stop && Clock::now() - began < 8s &&
           std::count(endedAt.begin(), endedAt.end(), Clock::time_point{}) > 0) {
      for (int i = 0; i < kSlow; ++i) {
        if (endedAt[i] != Clock::time_point{}) continue;
        // An answer, the end of the stream or a refused write: the server let go of this connection.
        if (!slow[i]->send("X-Slow: 1\r\n") || slow[i]->hasInput()) endedAt[i] = Clock::now();
      }
      std::this_thread::sleep_for(250ms);
    }
  });
  // Waits until the slow connections are being served, so the token request competes with them for
  // the workers.
  std::this_thread::sleep_for(300ms);
  auto c = client();
  c.set_read_timeout(4);
  auto start = Clock::now();
  auto r = c.Get("/api/state");
  auto answered = Clock::now() - start;
  trickle.join();
  ASSERT_TRUE(r) << "a page with the token got no answer while slow connections held the server";
  EXPECT_EQ(r->status, 200);
  EXPECT_LT(answered, 3s);
  // Each connection must be ended within 5 s: the 1.5 s limit plus room for how often the trickle
  // checks.
  for (int i = 0; i < kSlow; ++i) {
    ASSERT_NE(endedAt[i], Clock::time_point{}) << "connection " << i << " was kept for 8 s";
    EXPECT_LT(endedAt[i] - began, 5s) << "connection " << i;
  }
}

// A body that ends short of its declared length (the sender went away) is no body: the action it spells
// out is not run, even when the part that arrived is valid JSON.
TEST_F(Web, CutOffBodyIsRefusedAndNothingOfItKept) {
  std::string body = R"({"type":"profile.add","name":"Alex_1"})";
  Conn conn(port());
  // The declared length is 40 bytes more than is sent. The part that arrives is a complete action
  // that would add a profile.
  conn.send("POST /api/action HTTP/1.1\r\nHost: " + host() + "\r\nX-FY-Token: " + server->token() +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size() + 40) +
            "\r\n\r\n" + body);
  // The pause lets the server start reading before the half-close, so it meets the short body
  // while reading, not all at once.
  std::this_thread::sleep_for(100ms);
  conn.shutdownWrite();
  auto a = parseAnswer(conn.readAll());
  EXPECT_EQ(a.status, 400) << a.head;
  EXPECT_EQ(parsed(a.body)["error"], "bad request") << a.body;
  // No profile was added, so the valid JSON in the short body never ran as an action.
  EXPECT_TRUE(app.settingsCopy().profiles.empty());
}

// Each hand-over's thread is joined once it has brought the window forward, not kept until quit: a thread
// left unjoined keeps its stack mapped, so the number of mappings of a thread stack's size must not grow
// with the number of hand-overs.
TEST_F(Web, HandOverThreadsAreJoinedWhenDone) {
  auto stackSize = std::make_shared<std::atomic<size_t>>(0);
  auto focused = std::make_shared<std::atomic<int>>(0);
  // Runs on the hand-over thread. It records that thread's stack size so the count below can tell
  // those stacks apart from other mappings.
  server->SetFocus([focused, stackSize] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      pthread_attr_getstack(&attr, &addr, &size);
      pthread_attr_destroy(&attr);
      *stackSize = size;
    }
    ++*focused;
  });
  // Counts private read-write mappings in /proc/self/maps whose size is exactly the recorded stack
  // size. This reads Linux-only state.
  auto stacks = [&] {
    int n = 0;
    for (const auto& line : split(readFile("/proc/self/maps").value_or(""), '\n')) {
      unsigned long from = 0, to = 0;
      char perms[5] = {};
      if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) == 3 && std::string(perms) == "rw-p" &&
          to - from == *stackSize)
        ++n;
    }
    return n;
  };
  auto c = client();
  // Each hand-over waits up to 2 s for its focus call, so the next one starts only after the
  // previous thread has done its work.
  auto handOver = [&](int i) {
    ASSERT_TRUE(c.Post("/api/window/show", "", "text/plain"));
    auto deadline = Clock::now() + 2s;
    while (*focused < i && Clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(*focused, i);
  };
  handOver(1);
  ASSERT_GT(stackSize->load(), 0u);
  int before = stacks();
  // 30 more hand-overs may add at most 2 such mappings, so the stacks of finished threads are
  // given back.
  for (int i = 2; i <= 31; ++i)
    handOver(i);
  EXPECT_LE(stacks() - before, 2) << "hand-over threads are left unjoined";
}

// The queue holds 64 events. When it is full, the newest events are dropped and the oldest kept:
// exactly 0 to 63 come out, and then the queue is empty.
TEST(EventHub, FullQueueDropsNewEvents) {
  EventHub hub;
  auto idle = hub.Subscribe();
  auto start = Clock::now();
  for (int i = 0; i < 1000; ++i)
    hub.Publish("toast", json::OJson{{"n", i}});
  EXPECT_LT(Clock::now() - start, 500ms);
  for (int i = 0; i < 64; ++i) {
    // A deadline of now makes wait return at once. Events already queued come back, and an empty
    // queue gives nothing.
    auto e = idle.queue->wait(Clock::now(), nullptr);
    ASSERT_TRUE(e) << i;
    EXPECT_EQ(e->data, "{\"n\":" + std::to_string(i) + "}");
  }
  EXPECT_FALSE(idle.queue->wait(Clock::now(), nullptr)) << "events beyond 64 are dropped";

  auto stats = hub.Stats();
  EXPECT_EQ(stats.subscribers, 1u);
  EXPECT_TRUE(stats.ever);
  // A second release must not count the subscriber off twice; the count stays at 0.
  idle.release();
  idle.release();
  EXPECT_EQ(hub.Stats().subscribers, 0u);
}

TEST_F(Web, SubscriberCountFollowsTheStreams) {
  // Before any page connects there are no subscribers and ever is false. One open stream sets ever
  // and moves the changed time forward.
  auto before = app.events().Stats();
  EXPECT_EQ(before.subscribers, 0u);
  EXPECT_FALSE(before.ever);
  auto stream = std::make_unique<EventStream>(port(), server->token());
  ASSERT_TRUE(stream->next());
  auto open = app.events().Stats();
  EXPECT_EQ(open.subscribers, 1u);
  EXPECT_TRUE(open.ever);
  EXPECT_GT(open.changed, before.changed);

  auto closedAt = Clock::now();
  stream.reset();
  // The server learns a page has gone only when it tries to use the connection. So the test polls
  // for up to 3 s before checking the count.
  auto deadline = Clock::now() + 3s;
  while (app.events().Stats().subscribers != 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  auto after = app.events().Stats();
  EXPECT_EQ(after.subscribers, 0u) << "the page has gone";
  EXPECT_TRUE(after.ever);
  EXPECT_GE(after.changed, closedAt);
}

// Ten changes inside 50 ms give a single state push. It arrives between 50 ms and 400 ms after the
// first change, and no second push follows within 300 ms.
TEST_F(Web, ChangesCoalesceIntoOneStatePush) {
  EventStream s(port(), server->token());
  ASSERT_TRUE(s.next());
  auto start = Clock::now();
  for (int i = 0; i < 10; ++i) {
    app.changed();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_LT(Clock::now() - start, 50ms) << "the calls did not fall within one push window";
  auto f = s.next(1s);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->event, "state");
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, 50ms);
  EXPECT_LT(waited, 400ms);
  auto extra = s.next(300ms);
  EXPECT_FALSE(extra) << "a second push: " << extra->event;
}

TEST_F(Web, IdleStreamsPing) {
  // Set before the stream opens, since only streams opened later use the new interval. With 100
  // ms, two pings take at least about 200 ms, which the 150 ms check allows for.
  server->SetPingInterval(100ms);
  EventStream s(port(), server->token());
  ASSERT_TRUE(s.next());
  auto start = Clock::now();
  for (int i = 0; i < 2; ++i) {
    auto f = s.next(2s);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->ping) << f->event;
  }
  EXPECT_GE(Clock::now() - start, 150ms);
}

TEST(WebServerPort, TakenPortFallsBackToAnother) {
  testing::TempDir home;
  testing::ScopedEnv appdata("APPDATA", home.path().string());
  testing::ScopedEnv homeEnv("HOME", home.path().string());
  // Hold the launcher's port (if someone else already does, the server must move on all the same).
  struct Holder {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ~Holder() { ::close(fd); }
  } holder;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kDefaultPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int on = 1; // connections of earlier tests may linger on the port
  ::setsockopt(holder.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // If another program already holds the port, the bind fails and the test goes on, since the
  // server must move elsewhere in that case too.
  if (::bind(holder.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) ::listen(holder.fd, 1);

  FakePlatform os;
  WebApp app(os, defaultConfig());
  auto server = WebServer::Start(app);
  ASSERT_TRUE(server) << server.error().text;
  int port = (*server)->port();
  EXPECT_NE(port, kDefaultPort);
  EXPECT_GT(port, 0);
  // The origin names the port actually used, so the page's own requests still pass the Origin
  // check after the move.
  EXPECT_EQ((*server)->origin(), "http://127.0.0.1:" + std::to_string(port));
  EXPECT_TRUE((*server)->startAddress().starts_with((*server)->origin() + "/?k="));

  httplib::Client c("127.0.0.1", port);
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // A Host naming the usual port is another server's name.
  auto wrong = c.Get("/", {{"Host", "127.0.0.1:" + std::to_string(kDefaultPort)}});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
}

TEST(WebServerPort, TwoLaunchersNeverShareAPort) {
  // A second launcher of the same user (another game root) must move to its own port, not listen beside the
  // first one and take half of its page's requests.
  testing::TempDir home;
  testing::ScopedEnv appdata("APPDATA", home.path().string());
  testing::ScopedEnv homeEnv("HOME", home.path().string());
  FakePlatform os;
  WebApp one(os, defaultConfig()), two(os, defaultConfig());
  auto first = WebServer::Start(one);
  ASSERT_TRUE(first) << first.error().text;
  // The second server is asked for the first one's port and must end up on a different one.
  auto second = WebServer::Start(two, (*first)->port());
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_NE((*second)->port(), (*first)->port());
}

} // namespace
} // namespace fy
