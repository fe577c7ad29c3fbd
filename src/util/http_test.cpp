/*
 * Tests the HTTP client against a loopback httplib server on its own thread, covering the user
 * agent, redirects and the address rule, headers across hosts, POST after 303, header injection,
 * byte limits, the deadline, cancellation and callback errors. Each test registers its handlers,
 * then calls start, which waits until the server runs; the destructor stops the server and joins
 * its thread.
 */
#include "util/http.h"

#include <atomic>
#include <gtest/gtest.h>
#include <httplib.h>
#include <thread>

namespace fy::http {
namespace {

// A loopback server for the client's own behaviour (TLS has its own tests against a real TLS server).
struct LocalServer {
  httplib::Server srv;
  std::thread thread;
  int port = 0;
  std::string base;

  LocalServer() {
    // Binding first makes the port and base address known before any handler is registered.
    port = srv.bind_to_any_port("127.0.0.1");
    base = "http://127.0.0.1:" + std::to_string(port);
  }
  void start() {
    thread = std::thread([this] { srv.listen_after_bind(); });
    // Waiting for is_running keeps a request sent right after start from racing the listen.
    while (!srv.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~LocalServer() {
    // stop comes before join because listen_after_bind blocks until the server is stopped.
    srv.stop();
    if (thread.joinable()) thread.join();
  }
};

TEST(HttpClient, SendsTheUserAgentAndReadsTheBody) {
  LocalServer s;
  s.srv.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Echo", req.get_header_value("User-Agent"));
    res.set_content("hi there", "text/plain");
  });
  s.start();
  Client c;
  auto r = c.send({.url = s.base + "/hello"});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hi there");
  // The server sends X-Echo; the client stores names lower-cased and looks them up in any case.
  EXPECT_EQ(r->header("x-echo"), "FerrowyndLauncher/2.0.0");
  EXPECT_EQ(r->header("Content-Type"), "text/plain");
}

TEST(HttpClient, RedirectsAreFollowedByTheAddressRule) {
  LocalServer s;
  // Hop n redirects to n-1 with a relative Location, so /hop/n takes n redirects before "arrived".
  s.srv.Get(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("arrived", "text/plain");
      return;
    }
    res.status = 302;
    res.set_header("Location", "/hop/" + std::to_string(n - 1));
  });
  s.srv.Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "http://example.com/file.jar");
  });
  s.srv.Get("/tls", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "http://localhost:" + std::to_string(s.port) + "/hop/0");
  });
  s.start();
  Client c;
  auto nine = c.send({.url = s.base + "/hop/9"});
  ASSERT_TRUE(nine) << nine.error().text;
  EXPECT_EQ(nine->body, "arrived");
  EXPECT_EQ(nine->url, s.base + "/hop/0");

  auto ten = c.send({.url = s.base + "/hop/10"});
  ASSERT_FALSE(ten);
  EXPECT_NE(ten.error().text.find("too many redirects"), std::string::npos) << ten.error().text;

  auto away = c.send({.url = s.base + "/away"});
  ASSERT_FALSE(away);
  // A plain http target on another host is refused on the redirect hop, and the rule's text
  // appears in the wrapped error.
  EXPECT_NE(away.error().text.find("only https:// downloads are allowed"), std::string::npos)
      << away.error().text;

  // The target uses localhost on the same port, which the default rule lets through, so the chain
  // ends at /hop/0.
  auto loop = c.send({.url = s.base + "/tls"});
  ASSERT_TRUE(loop) << loop.error().text;
  EXPECT_EQ(loop->body, "arrived");

  auto direct = c.send({.url = "http://example.com/x"});
  ASSERT_FALSE(direct);
  // On the first hop the rule's error comes back unwrapped, without method or quotes.
  EXPECT_EQ(direct.error().text, "http://example.com/x: only https:// downloads are allowed");
}

TEST(HttpClient, HeadersStayWithTheirHost) {
  LocalServer s;
  std::mutex mu;
  std::vector<std::string> seen;
  s.srv.Get("/start", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    seen.push_back("start:" + req.get_header_value("x-api-key"));
    res.status = 302;
    res.set_header("Location", req.get_param_value("to"));
  });
  s.srv.Get("/end", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    seen.push_back("end:" + req.get_header_value("x-api-key"));
    res.set_content("ok", "text/plain");
  });
  s.start();
  Client c;
  // A relative Location stays on the same host and keeps the key; the second request switches to
  // localhost, which counts as another host even on the same port, so its key is dropped.
  auto same = c.send({.url = s.base + "/start?to=/end", .headers = {{"x-api-key", "k1"}}});
  ASSERT_TRUE(same) << same.error().text;
  auto other = c.send({.url = s.base + "/start?to=http://localhost:" + std::to_string(s.port) + "/end",
                       .headers = {{"x-api-key", "k2"}}});
  ASSERT_TRUE(other) << other.error().text;
  std::lock_guard lock(mu);
  // "end:" with no value shows the header was not sent after the switch of host.
  EXPECT_EQ(seen, (std::vector<std::string>{"start:k1", "end:k1", "start:k2", "end:"}));
}

TEST(HttpClient, PostSeeOtherBecomesGet) {
  LocalServer s;
  s.srv.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
    if (req.body != "a=1")
      res.status = 400;
    else {
      res.status = 303;
      res.set_header("Location", "/done");
    }
  });
  s.srv.Get("/done",
            [](const httplib::Request&, httplib::Response& res) { res.set_content("done", "text/plain"); });
  s.start();
  Client c;
  // The handler answers 400 unless the body arrived, and /done is only registered for GET, so
  // "done" proves the POST kept its body and the 303 turned it into a body-less GET.
  auto r = c.send({.method = "POST",
                   .url = s.base + "/form",
                   .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                   .body = "a=1"});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->body, "done");
}

TEST(HttpClient, RefusedHeaderValuesNeverLeave) {
  LocalServer s;
  std::atomic<int> hits{0};
  s.srv.Get("/x", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("x", "text/plain");
  });
  s.start();
  Client c;
  for (Headers h :
       {Headers{{"X-Token", "a\r\nX-Evil: 1"}}, Headers{{"X-Token", "a\nb"}}, Headers{{"X\r\nY", "v"}}}) {
    auto r = c.send({.url = s.base + "/x", .headers = h});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("line break"), std::string::npos);
  }
  // No hit at all shows the refusal happens before any connection.
  EXPECT_EQ(hits.load(), 0);
}

TEST(HttpClient, ByteLimitDeadlineAndCancellation) {
  LocalServer s;
  s.srv.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100000, 'x'), "application/octet-stream");
  });
  std::atomic<bool> serverStop{false};
  s.srv.Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
      if (serverStop) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      sink.write("abcd", 4);
      return true;
    });
  });
  s.start();
  Client c;
  // One byte under the body's size fails with the exact TooLarge text, while exactly its size
  // passes.
  auto big = c.send({.url = s.base + "/big"}, 99999);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().is(ErrorKind::TooLarge));
  EXPECT_EQ(big.error().text, "response too large");
  EXPECT_TRUE(c.send({.url = s.base + "/big"}, 100000));

  auto t0 = std::chrono::steady_clock::now();
  // /trickle never ends, so only the 300 ms request timeout, tighter than the client's 20 s, can
  // stop it; the 3 s bound shows it did.
  auto slow = c.send({.url = s.base + "/trickle", .timeout = std::chrono::milliseconds(300)});
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().text.find("timeout"), std::string::npos) << slow.error().text;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));

  std::stop_source stop;
  size_t got = 0;
  t0 = std::chrono::steady_clock::now();
  // The stop is requested from inside the chunk callback after 12 bytes; the progress callback
  // then aborts the transfer and the result has kind Canceled.
  auto canceled = c.stream({.url = s.base + "/trickle", .stop = stop.get_token()}, nullptr,
                           [&](std::string_view chunk) -> Result<> {
                             got += chunk.size();
                             if (got >= 12) stop.request_stop();
                             return {};
                           });
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(canceled.error().is(ErrorKind::Canceled));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  // Lets the chunked providers end so the server can stop and its thread join.
  serverStop = true;
}

TEST(HttpClient, HeadAndChunkCallbacksCanStopTheTransfer) {
  LocalServer s;
  s.srv.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not here", "text/plain");
  });
  s.start();
  Client c;
  std::string body;
  // The onHead refusal ends the 404 before any of its body reaches the chunk callback, and its
  // text is the result as given.
  auto r = c.stream(
      {.url = s.base + "/missing"},
      [](const Response& head) -> Result<> {
        if (head.status != 200) return fail("HTTP " + std::to_string(head.status));
        return {};
      },
      [&](std::string_view chunk) -> Result<> {
        body.append(chunk);
        return {};
      });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "HTTP 404");
  EXPECT_TRUE(body.empty());

  // Port 1 on loopback is expected to have no listener; the error starts with the method in "Get"
  // form and the quoted URL.
  auto closed = Client().send({.url = "http://127.0.0.1:1/"});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text.rfind("Get \"http://127.0.0.1:1/\": ", 0), 0u) << closed.error().text;
}

} // namespace
} // namespace fy::http
