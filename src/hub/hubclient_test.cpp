// The Hub client against the fake Hub of the test world (tests/world/hub.mjs), over TLS with its pinned key
// and over plain http, plus the pure rules (pins, back-off, error texts) as tables.
#include "hub/hubclient.h"

#include "platform/secrets.h"
#include "util/encoding.h"
#include "util/files.h"
#include "util/testing.h"
#include "util/tls_testing.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace fy {
namespace {

using namespace std::chrono_literals;
using fy::testing::TempDir;

bool contains(const std::string& s, std::string_view part) {
  return s.find(part) != std::string::npos;
}

// The application core as the client sees it: settings kept on disk in a game root of its own, and every
// notification, toast and event recorded.
class FakeHost : public HubHost {
public:
  FakeHost() { (void)SaveSettings(root_.path(), settings_); }
  void changed() override { ++changes; }
  void notify(const std::string& title, const std::string& text) override {
    std::lock_guard lock(mu);
    notes.emplace_back(title, text);
  }
  void toast(const std::string& kind, const std::string& text) override {
    std::lock_guard lock(mu);
    toasts.emplace_back(kind, text);
  }
  void publish(const std::string& event, const json::OJson& data) override {
    std::lock_guard lock(mu);
    events.emplace_back(event, data);
  }
  Result<> editSettings(const std::function<bool(Settings&)>& edit) override {
    std::lock_guard lock(mu);
    if (!edit(settings_)) return {};
    if (failSave) return fail("the disk is full");
    return SaveSettings(root_.path(), settings_);
  }
  Settings settingsCopy() override {
    std::lock_guard lock(mu);
    return settings_;
  }
  std::string launcherID() override { return "0123456789abcdef0123456789abcdef"; }
  std::string serverName() override { return "Ferrowynd"; }
  std::filesystem::path gameRoot() override { return root_.path(); }
  std::stop_token quitToken() override { return quit.get_token(); }

  std::mutex mu;
  std::atomic<int> changes{0};
  std::vector<std::pair<std::string, std::string>> notes, toasts;
  std::vector<std::pair<std::string, json::OJson>> events;
  bool failSave = false;
  std::stop_source quit;

private:
  TempDir root_;
  Settings settings_;
};

// Waits up to `limit` for `pred`.
template <class F> bool eventually(F pred, std::chrono::milliseconds limit = 5000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

// ---- pure rules ----

TEST(HubPins, ParseAndEffectivePin) {
  const std::string b32 = base64Encode(std::string(32, 'a'));
  struct Case {
    std::string text;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{"sha256/" + b32, true},
                                         {"  " + b32 + " ", true},
                                         {"sha256/" + base64Encode(std::string(31, 'a')), false},
                                         {"sha256/" + base64Encode(std::string(33, 'a')), false},
                                         {"sha256/not base64", false}}) {
    SCOPED_TRACE(c.text);
    auto p = parsePin(c.text);
    EXPECT_EQ(p.has_value(), c.ok);
    if (p) {
      EXPECT_EQ(pinText(*p), "sha256/" + b32);
    } else {
      EXPECT_EQ(p.error().text, "not a sha256/\u2026 key pin");
    }
  }

  const std::string url = "https://hub.example", oldPin = "sha256/" + b32,
                    newPin = "sha256/" + base64Encode(std::string(32, 'b'));
  struct Override {
    const char* name;
    std::optional<HubKeyOverride> o;
    std::string configured;
    std::string want;
  };
  const std::vector<Override> overrides = {
      {"applies", HubKeyOverride{url, oldPin, newPin}, oldPin, newPin},
      {"none", std::nullopt, oldPin, oldPin},
      {"configured pin changed since", HubKeyOverride{url, oldPin, newPin}, newPin, newPin},
      {"other old pin", HubKeyOverride{url, "sha256/x", newPin}, oldPin, oldPin},
      {"other address", HubKeyOverride{url + "/", oldPin, newPin}, oldPin, oldPin},
      {"broken pin", HubKeyOverride{url, oldPin, "sha256/short"}, oldPin, oldPin},
      {"nothing pinned", HubKeyOverride{url, "", newPin}, "", ""},
  };
  for (const auto& c : overrides) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(effectivePin(url, c.configured, c.o), c.want);
  }
}

TEST(HubPins, ConstructionNeverFails) {
  const std::string good = "sha256/" + base64Encode(std::string(32, 'a'));
  struct Case {
    const char* name;
    std::string url, pin;
    bool configured;
    std::string base, err;
  };
  const std::vector<Case> cases = {
      {"not set up", "", "", false, "", ""},
      {"trailing slashes", "https://hub.example//", good, true, "https://hub.example", ""},
      {"loopback http", "http://127.0.0.1:9/", "", true, "http://127.0.0.1:9", ""},
      {"other scheme", "ftp://hub.example", good, false, "", kHubBadAddress},
      {"plain http elsewhere", "http://hub.example", "", false, "", kHubBadAddress},
      {"31-byte pin", "https://hub.example", "sha256/" + base64Encode(std::string(31, 'a')), false, "",
       kHubBadPin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    HubClient client(c.url, c.pin, host);
    if (!c.configured) client.Start(); // starts nothing: no check, no error
    auto v = client.View();
    EXPECT_EQ(v.hub.configured, c.configured);
    EXPECT_EQ(v.hub.url, c.base);
    EXPECT_EQ(v.hub.error, c.err);
    if (!c.configured) {
      auto r = client.callH({}, 1s, "GET", "/v1/info", std::nullopt, nullptr, false);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, kHubNotSetUp);
      EXPECT_EQ(client.needLink().error().text,
                "messages and friend requests need the Ferrowynd Hub plugin on the server");
    }
  }
}

TEST(HubRules, ErrorsBackoffAndTokens) {
  const std::string base = "https://hub.example:8443";
  struct Friendly {
    ErrorKind kind;
    const char* starts;
  };
  for (const auto& c : std::vector<Friendly>{
           {ErrorKind::NetRefused,
            "the Ferrowynd Hub isn't answering at hub.example:8443: the server refused"},
           {ErrorKind::NetNoHost, "the Ferrowynd Hub's address (hub.example:8443) couldn't be found"},
           {ErrorKind::NetTimeout, "the Ferrowynd Hub at hub.example:8443 didn't answer in time"},
           {ErrorKind::NetReset, "the connection to the Ferrowynd Hub at hub.example:8443 was cut off"},
           {ErrorKind::Other, "Get \"x\": something else"}}) {
    Error e{"Get \"x\": something else", c.kind};
    EXPECT_TRUE(friendlyHubErr(e, base).text.starts_with(c.starts)) << friendlyHubErr(e, base).text;
  }

  struct Retry {
    Error e;
    bool want;
  };
  for (const auto& c : std::vector<Retry>{{{kHubOffline, ErrorKind::HubUnreachable}, true},
                                          {{"x", ErrorKind::HubStatus, 503}, true},
                                          {{"x", ErrorKind::HubStatus, 500}, true},
                                          {{"x", ErrorKind::HubStatus, 429}, true},
                                          {{"x", ErrorKind::HubStatus, 404}, false},
                                          {{"x", ErrorKind::HubStatus, 401}, false},
                                          {{kHubKeyChanged, ErrorKind::HubKeyChanged}, false}})
    EXPECT_EQ(retryable(c.e), c.want) << c.e.text << " " << c.e.code;

  std::vector<long> waits;
  auto b = 2000ms;
  for (int i = 0; i < 8; ++i) {
    waits.push_back(b.count() / 1000);
    b = nextBackoff(b, false, 2000ms);
  }
  EXPECT_EQ(waits, (std::vector<long>{2, 4, 8, 16, 32, 64, 64, 64}));
  EXPECT_EQ(nextBackoff(64000ms, true, 2000ms), 2000ms);

  struct Token {
    std::string t;
    bool ok;
  };
  for (const auto& c : std::vector<Token>{{std::string(32, 'a'), true},
                                          {std::string(31, 'a'), false},
                                          {std::string(4096, 'a'), true},
                                          {std::string(4097, 'a'), false},
                                          {std::string(20, 'a') + " " + std::string(20, 'a'), false},
                                          {std::string(40, 'a') + "\r\n", false},
                                          {std::string(40, 'a') + "\xc3\xa9", false}})
    EXPECT_EQ(validHubToken(c.t, 32), c.ok) << c.t.size();
}

// ---- against the fake Hub ----

struct FakeHubProcess {
  FakeHubProcess()
      : process({"node", std::string(FY_SOURCE_DIR) + "/tests/world/hub.mjs"}),
        ready(json::parse(process.line())) {}
  fy::testing::ReadyProcess process;
  Result<json::Json> ready;
  std::string at(const char* k) const { return ready ? ready->value(k, "") : ""; }

  json::Json control(const std::string& method, const std::string& path, const json::OJson& body = nullptr) {
    http::Client c;
    http::Request rq{.method = method, .url = at("control") + path};
    if (!body.is_null()) rq.body = json::writeCompact(body);
    auto r = c.send(rq);
    if (!r) return nullptr;
    auto j = json::parse(r->body);
    return j ? *j : json::Json(nullptr);
  }
  json::Json requests(const std::string& path) {
    json::Json out = json::Json::array();
    for (const auto& e : control("GET", "/_hub/log"))
      if (e["path"] == path) out.push_back(e);
    return out;
  }
};

class HubWorld : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    keys_ = std::make_unique<TempDir>();
    // Sealed secrets go to a key file of this run: no keyring, no user folder.
    ::setenv("XDG_CONFIG_HOME", keys_->path().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (keys_->path() / "no-bus").string()).c_str(), 1);
    hub_ = std::make_unique<FakeHubProcess>();
  }
  static void TearDownTestSuite() {
    hub_.reset();
    keys_.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(hub_->ready) << "the fake Hub did not start (node tests/world/hub.mjs): "
                             << hub_->process.line();
    hub_->control("POST", "/_hub/reset");
  }
  static FakeHubProcess& hub() { return *hub_; }

  // A client on the TLS side with the first key pinned.
  std::unique_ptr<HubClient> pinned(FakeHost& host) {
    return std::make_unique<HubClient>(hub().at("https"), hub().at("pin"), host);
  }
  std::unique_ptr<HubClient> plain(FakeHost& host) {
    return std::make_unique<HubClient>(hub().at("http"), "", host);
  }
  static void fast(HubClient& c) {
    c.timings.backoffStart = 100ms;
    c.timings.afterEnd = 100ms;
    c.timings.unlinkedWait = 300ms;
    c.timings.streamOpen = 2000ms;
  }
  static void link(HubClient& c) { ASSERT_TRUE(c.Link(LinkCode)) << c.View().hub.error; }
  static constexpr const char* LinkCode = "ABCD23";

private:
  inline static std::unique_ptr<TempDir> keys_;
  inline static std::unique_ptr<FakeHubProcess> hub_;
};

TEST_F(HubWorld, LinkSendsTheNormalisedCodeAndKeepsTheTokenSealed) {
  FakeHost host;
  auto client = pinned(host);
  // Refused before anything is sent.
  struct Bad {
    const char* code;
    const char* err;
  };
  for (const auto& c : std::vector<Bad>{{"abcd2", "enter the code /link gave you in game"},
                                        {"ABCDEFGHJ", "enter the code /link gave you in game"},
                                        {"ABCD21", "that isn't a link code"},
                                        {"ABCDO2", "that isn't a link code"},
                                        {"ABCDI2", "that isn't a link code"},
                                        {"ABC-23", "that isn't a link code"}}) {
    auto r = client->Link(c.code);
    ASSERT_FALSE(r) << c.code;
    EXPECT_EQ(r.error().text, c.err) << c.code;
  }
  EXPECT_TRUE(hub().requests("/v1/link").empty());

  ASSERT_TRUE(client->Link("  abcd23 \n")) << client->View().hub.error;
  auto sent = hub().requests("/v1/link");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body"], R"({"code":"ABCD23","launcher":"2.0.0"})");
  EXPECT_EQ(sent[0]["headers"]["user-agent"], "FerrowyndLauncher/2.0.0");
  EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");
  EXPECT_FALSE(sent[0]["headers"].contains("authorization"));
  auto v = client->View();
  EXPECT_TRUE(v.hub.linked);
  EXPECT_EQ(v.hub.user, "Tester");

  // The token the fake issued is sent on authorised calls, and is nowhere in the game root in the clear.
  ASSERT_TRUE(client->refresh({}));
  auto state = hub().requests("/v1/state");
  ASSERT_EQ(state.size(), 1u);
  std::string auth = state[0]["headers"]["authorization"];
  ASSERT_TRUE(auth.starts_with("Bearer "));
  std::string token = auth.substr(7);
  ASSERT_GE(token.size(), 32u);
  Settings s = host.settingsCopy();
  EXPECT_TRUE(s.hubSession.starts_with(kProtectPrefix));
  EXPECT_EQ(s.hubUser, "Tester");
  EXPECT_EQ(unprotect(s.hubSession).value_or(""), token);
  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(host.gameRoot())) {
    if (!e.is_regular_file()) continue;
    ++files;
    EXPECT_FALSE(contains(readFile(e.path()).value_or(""), token)) << e.path();
  }
  EXPECT_GT(files, 0);

  // A restarted client restores the session from the settings.
  HubClient again(hub().at("https"), hub().at("pin"), host);
  again.timings.unlinkedWait = 100ms;
  again.Start();
  EXPECT_TRUE(again.linked());
  again.Stop();

  // Unlinking tells the Hub with the session and forgets it, with nothing to explain.
  ASSERT_TRUE(client->Unlink());
  auto unlinked = hub().requests("/v1/unlink");
  ASSERT_EQ(unlinked.size(), 1u);
  EXPECT_EQ(unlinked[0]["headers"]["authorization"], auth);
  EXPECT_EQ(unlinked[0]["body"], "{}");
  EXPECT_FALSE(client->linked());
  EXPECT_EQ(client->View().hub.error, "");
  EXPECT_TRUE(host.settingsCopy().hubSession.empty());
  EXPECT_TRUE(host.settingsCopy().hubUser.empty());
}

TEST_F(HubWorld, LinkRefusesBadReplies) {
  struct Case {
    const char* name;
    json::OJson reply;
  };
  const std::vector<Case> cases = {
      {"31-character token", {{"token", std::string(31, 'x')}, {"name", "Tester"}, {"staff", false}}},
      {"token with a blank",
       {{"token", std::string(20, 'x') + " " + std::string(20, 'x')}, {"name", "Tester"}}},
      {"token too long", {{"token", std::string(4097, 'x')}, {"name", "Tester"}}},
      {"invalid name", {{"token", std::string(40, 'x')}, {"name", "no way!"}}},
      {"no token", {{"name", "Tester"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    auto client = plain(host);
    hub().control("POST", "/_hub/script", {{"path", "/v1/link"}, {"body", c.reply}});
    auto r = client->Link("ABCD23");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, kHubInvalidReply);
    EXPECT_FALSE(client->linked());
    EXPECT_TRUE(host.settingsCopy().hubSession.empty());
  }
  // The Hub's own refusal reaches the player; a redirect is never followed.
  FakeHost host;
  auto client = plain(host);
  auto r = client->Link("ABCD24");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "that code isn't valid or has expired");
  EXPECT_EQ(r.error().code, 400);
  hub().control(
      "POST", "/_hub/script",
      {{"path", "/v1/link"}, {"status", 302}, {"headers", {{"location", hub().at("http") + "/v1/info"}}}});
  hub().control("DELETE", "/_hub/log");
  r = client->Link("ABCD23");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kHubRedirect);
  EXPECT_TRUE(hub().requests("/v1/info").empty());
}

TEST_F(HubWorld, FailureRepliesBecomeHubErrors) {
  const std::string longText = "\u00e9" + std::string(400, 'x');
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string text;
    bool retry;
  };
  const std::vector<Case> cases = {
      {"own text", 404, R"({"error":"no such player"})", "no such player", false},
      {"empty text", 503, R"({"error":""})", "the Hub answered 503", true},
      {"not json", 502, "<html>bad gateway</html>", "the Hub answered 502", true},
      {"busy", 429, R"({"error":"slow down"})", "slow down", true},
      {"cut by code points", 400, R"({"error":")" + longText + R"("})",
       "\u00e9" + std::string(298, 'x') + "\u2026", false},
      {"control characters cleaned", 400, R"({"error":"bad\u0007 \u202ecode"})", "bad code", false},
  };
  FakeHost host;
  auto client = plain(host);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hub().control(
        "POST", "/_hub/script",
        {{"path", "/v1/info"}, {"status", c.status}, {"body", c.body}, {"contentType", "text/plain"}});
    auto r = client->callH({}, 5s, "GET", "/v1/info", std::nullopt, nullptr, false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::HubStatus));
    EXPECT_EQ(r.error().code, c.status);
    EXPECT_EQ(r.error().text, c.text);
    EXPECT_EQ(retryable(r.error()), c.retry);
  }
  // A 401 ends the session only on a call made for the account.
  link(*client);
  hub().control("POST", "/_hub/script", {{"path", "/v1/info"}, {"status", 401}});
  ASSERT_FALSE(client->callH({}, 5s, "GET", "/v1/info", std::nullopt, nullptr, false));
  EXPECT_TRUE(client->linked());
}

TEST_F(HubWorld, ChangedKeyIsRefusedUntilTheNewPinIsTrusted) {
  FakeHost host;
  auto client = pinned(host);
  ASSERT_TRUE(client->callH({}, 5s, "GET", "/v1/info", std::nullopt, nullptr, false));
  EXPECT_FALSE(client->View().hub.keyChanged);

  hub().control("POST", "/_hub/key", {{"which", 2}});
  hub().control("DELETE", "/_hub/log");
  auto r = client->callH({}, 5s, "GET", "/v1/info", std::nullopt, nullptr, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::HubKeyChanged));
  EXPECT_EQ(r.error().text, kHubKeyChanged);
  EXPECT_FALSE(retryable(r.error()));
  EXPECT_TRUE(client->View().hub.keyChanged);
  EXPECT_FALSE(client->View().hub.offline);
  EXPECT_TRUE(hub().control("GET", "/_hub/log").empty()) << "a request reached the Hub with the wrong key";

  struct Paste {
    std::string text;
    const char* err;
  };
  const std::vector<Paste> pastes = {
      {"no pin here", "that doesn't look like a key pin"},
      {"[Server] fyhub pin: " + hub().at("pin") + " (current)",
       "that pin doesn't match the key the Hub is using"},
  };
  for (const auto& p : pastes) {
    auto t = client->TrustKey(p.text);
    ASSERT_FALSE(t) << p.text;
    EXPECT_TRUE(t.error().text.starts_with(p.err)) << t.error().text;
  }
  EXPECT_FALSE(host.settingsCopy().hubKey);

  auto t = client->TrustKey("[12:00:01 INFO]: Hub key pin: " + hub().at("pin2") + " <- copy this");
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ(*t, hub().at("pin2"));
  EXPECT_FALSE(client->View().hub.keyChanged);
  ASSERT_TRUE(client->callH({}, 5s, "GET", "/v1/info", std::nullopt, nullptr, false));
  auto o = host.settingsCopy().hubKey;
  ASSERT_TRUE(o);
  EXPECT_EQ(o->url, hub().at("https"));
  EXPECT_EQ(o->oldPin, hub().at("pin"));
  EXPECT_EQ(o->pin, hub().at("pin2"));
  // The override holds for the next start.
  HubClient next(hub().at("https"), hub().at("pin"), host);
  EXPECT_EQ(next.currentPin(), hub().at("pin2"));
  EXPECT_TRUE(next.callH({}, 5s, "GET", "/v1/info", std::nullopt, nullptr, false));

  // Trusting the configured pin again removes the override; a save failure is reported.
  hub().control("POST", "/_hub/key", {{"which", 1}});
  host.failSave = true;
  t = client->TrustKey(hub().at("pin"));
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().text.starts_with("the new key works, but it couldn't be saved (the disk is full)"));
  host.failSave = false;
  ASSERT_TRUE(client->TrustKey(hub().at("pin")));
  EXPECT_FALSE(host.settingsCopy().hubKey);

  // Without a pin the usual checks stay: a self-signed Hub is refused, not trusted.
  HubClient unpinned(hub().at("https"), "", host);
  r = unpinned.callH({}, 5s, "GET", "/v1/info", std::nullopt, nullptr, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::HubUnreachable));
  EXPECT_PRED2(contains, r.error().detail, "certificate");
  HubClient notPinning(hub().at("http"), "", host);
  EXPECT_EQ(notPinning.TrustKey(hub().at("pin")).error().text,
            "this launcher doesn't pin the Ferrowynd Hub's key");
}

// Our pin is the one curl computes over the same server: two independent readings of the same key.
TEST_F(HubWorld, PinAgreesWithCurl) {
  TempDir dir;
  std::map<std::string, std::string> ours;
  for (const char* which : {"cert", "cert2"}) {
    auto der = dir.path() / (std::string(which) + ".der");
    auto r = fy::testing::runOpenssl(
        {"x509", "-in", hub().at(which), "-outform", "DER", "-out", der.string()}, dir.path());
    ASSERT_TRUE(r) << r.error().text;
    auto digest = spkiDigest(readFile(der).value_or(""));
    ASSERT_TRUE(digest) << which;
    ours[which] = pinText(*digest);
  }
  // The fake computes its pins with its own code.
  EXPECT_EQ(ours["cert"], hub().at("pin"));
  EXPECT_EQ(ours["cert2"], hub().at("pin2"));
  EXPECT_FALSE(spkiDigest("not a certificate"));

  auto curl = [&](const std::string& pin) {
    auto child =
        fy::testing::ChildProcess::spawn({"curl", "-sk", "-o", "/dev/null", "--pinnedpubkey",
                                          "sha256//" + pin.substr(7), hub().at("https") + "/v1/info"},
                                         dir.path() / "curl.log");
    if (!child) return -1;
    return child->wait(10s).value_or(-2);
  };
  EXPECT_EQ(curl(ours["cert"]), 0);
  EXPECT_EQ(curl(ours["cert2"]), 90); // curl's "public key does not match pinned public key"
}

TEST_F(HubWorld, LoopBacksOffAndWakes) {
  FakeHost host;
  auto client = plain(host);
  fast(*client);
  client->timings.backoffStart = 200ms;
  hub().control("POST", "/_hub/script", {{"path", "/v1/info"}, {"status", 503}, {"times", 0}});
  client->Start();
  ASSERT_TRUE(eventually([&] { return hub().requests("/v1/info").size() >= 5; }, 10s));
  auto log = hub().requests("/v1/info");
  std::vector<double> gaps;
  for (size_t i = 1; i < 5; ++i)
    gaps.push_back((log[i]["at"].get<double>() - log[i - 1]["at"].get<double>()) / 200.0);
  // 200, 400, 800, 1600 ms: each gap in units of the first wait, with room for a slow machine.
  const std::vector<double> want = {1, 2, 4, 8};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_GE(gaps[i], want[i] - 0.1) << i;
    EXPECT_LT(gaps[i], want[i] * 1.5 + 2) << i; // room for a loaded machine
  }
  auto v = client->View();
  EXPECT_TRUE(v.hub.offline);
  EXPECT_FALSE(v.hub.checking);
  EXPECT_EQ(v.hub.error, "The Hub answered 503");

  // The next wait is 3.2 s; a wake cuts it short.
  size_t before = hub().requests("/v1/info").size();
  std::this_thread::sleep_for(300ms);
  client->Wake();
  EXPECT_TRUE(eventually([&] { return hub().requests("/v1/info").size() > before; }, 1000ms));

  // Refused connections get their own text, and calls while known offline are told so.
  hub().control("DELETE", "/_hub/script");
  hub().control("POST", "/_hub/down");
  client->Wake();
  std::string host_ = hub().at("http");
  ASSERT_TRUE(eventually([&] { return contains(client->View().hub.error, "refused the connection"); }, 5s))
      << client->View().hub.error;
  EXPECT_EQ(
      client->View().hub.error,
      "The Ferrowynd Hub isn't answering at " + host_ +
          ": the server refused the connection. The Hub plugin may be restarting or off, or using another "
          "port (staff: /fyhub status)");
  EXPECT_TRUE(client->knownOffline());
  // The loop's own refused attempts back off like any failure: they do not wake the loop again.
  int changes = host.changes;
  std::this_thread::sleep_for(1500ms);
  EXPECT_LT(host.changes - changes, 4);
  auto r = client->callH({}, 10s, "GET", "/v1/info", std::nullopt, nullptr, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kHubOffline);
  EXPECT_TRUE(retryable(r.error()));
  // Known offline, a call gives up after 4 s however long its own limit, with the time-out text.
  hub().control("POST", "/_hub/silent", {{"on", true}});
  hub().control("POST", "/_hub/up");
  auto t0 = std::chrono::steady_clock::now();
  r = client->callH({}, 10s, "GET", "/v1/state", std::nullopt, nullptr, false);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_PRED2(contains, r.error().detail, "didn't answer in time");
  EXPECT_GE(took, 3900ms);
  EXPECT_LT(took, 7s);
  hub().control("POST", "/_hub/silent", {{"on", false}});
  client->Wake();
  EXPECT_TRUE(eventually([&] { return client->View().hub.connected; }, 10s));
  client->Stop();
}

TEST_F(HubWorld, ExpiredSessionIsDropped) {
  FakeHost host;
  auto client = plain(host);
  link(*client);
  auto cache = host.gameRoot() / "ferrowynd" / "hub-cache.json";
  std::filesystem::create_directories(cache.parent_path());
  ASSERT_TRUE(writeFile(cache, "{}"));
  hub().control("POST", "/_hub/expire");
  auto r = client->refresh({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, 401);
  auto v = client->View();
  EXPECT_FALSE(v.hub.linked);
  EXPECT_EQ(v.hub.error, kHubExpired);
  EXPECT_FALSE(std::filesystem::exists(cache));
  EXPECT_TRUE(host.settingsCopy().hubSession.empty());
  EXPECT_TRUE(host.settingsCopy().hubUser.empty());
  EXPECT_EQ(client->needLink().error().text,
            "link your account first: type /link in game and enter the code");

  // The same through the event stream of a running client.
  link(*client);
  ASSERT_TRUE(writeFile(cache, "{}"));
  fast(*client);
  hub().control("POST", "/_hub/expire");
  client->Start();
  ASSERT_TRUE(eventually([&] { return !client->linked(); }));
  // The explanation outlives the next check that succeeds, until the player links again.
  ASSERT_TRUE(eventually([&] { return client->View().hub.connected; }));
  EXPECT_EQ(client->View().hub.error, kHubExpired);
  EXPECT_FALSE(std::filesystem::exists(cache));
  client->Stop();
}

TEST_F(HubWorld, StateIsCleanedAndCapped) {
  json::OJson friends = json::OJson::array();
  friends.push_back({{"name", "bad name"}, {"status", "game"}});
  friends.push_back({{"name", 42}});
  for (int i = 0; i < 350; ++i)
    friends.push_back(
        {{"name", "Friend" + std::to_string(i)},
         {"status", i == 0 ? "dancing" : "game"},
         {"where", i == 1 ? "\u200bBed\x07Wars\u202e \u00a7a" + std::string(80, 'x') : "Lobby"}});
  json::OJson state = {{"name", "Tester"},
                       {"friends", friends},
                       {"incoming", {"Alex_Builds", "x", "NightOwl"}},
                       {"outgoing", json::OJson::array()},
                       {"unread", {{"NightOwl", 2}, {"QuietOne", 0}, {"no way", 3}}},
                       {"visibility", "Everyone"},
                       {"mutedUntil", "soon"}};
  hub().control("PUT", "/_hub/state", state);
  FakeHost host;
  auto client = plain(host);
  link(*client);
  ASSERT_TRUE(client->refresh({}));
  auto v = client->View();
  ASSERT_EQ(v.list.size(), 300u);
  EXPECT_EQ(v.list.front().name, "Friend0");
  EXPECT_EQ(v.list.back().name, "Friend299");
  EXPECT_EQ(v.list[0].status, "offline");
  EXPECT_EQ(v.list[2].status, "game");
  // Cleaned first, then cut by code points.
  EXPECT_EQ(v.list[1].where, "BedWars a" + std::string(50, 'x') + "\u2026");
  EXPECT_EQ(v.incoming, (std::vector<std::string>{"Alex_Builds", "NightOwl"}));
  EXPECT_EQ(v.unread, (std::map<std::string, int>{{"NightOwl", 2}}));
  // No notification for requests that were there at the first state.
  EXPECT_TRUE(host.notes.empty());

  // A name that is not a player name does not replace the account's.
  state["name"] = "not valid!";
  hub().control("PUT", "/_hub/state", state);
  ASSERT_TRUE(client->refresh({}));
  EXPECT_EQ(client->View().hub.user, "Tester");
  EXPECT_EQ(host.settingsCopy().hubUser, "Tester");

  // Not linked: the saved friends, in game when the status ping saw them.
  FakeHost local;
  (void)local.editSettings([](Settings& s) {
    s.friends = {"Alex_Builds", "QuietOne"};
    return true;
  });
  auto offline = plain(local);
  offline->ServerSample({"ALEX_BUILDS", "Somebody"});
  auto lv = offline->View();
  ASSERT_EQ(lv.list.size(), 2u);
  EXPECT_EQ(lv.list[0].status, "game");
  EXPECT_EQ(lv.list[0].where, "Playing on Ferrowynd");
  EXPECT_EQ(lv.list[1].status, "offline");
  EXPECT_EQ(lv.list[1].where, "Not on Ferrowynd right now");
}

TEST_F(HubWorld, EventStream) {
  FakeHost host;
  auto client = plain(host);
  fast(*client);
  client->timings.presence = 400ms;
  link(*client);
  auto streams = [&] { return hub().requests("/v1/events").size(); };
  client->Start();
  ASSERT_TRUE(eventually([&] { return streams() == 1 && client->View().hub.connected; }));
  // The heartbeat counts launchers, linked or not: it never carries the session.
  ASSERT_TRUE(eventually([&] { return !hub().requests("/v1/hello").empty(); }));
  auto hello = hub().requests("/v1/hello")[0];
  EXPECT_EQ(hello["body"], R"({"id":"0123456789abcdef0123456789abcdef"})");
  EXPECT_FALSE(hello["headers"].contains("authorization"));

  auto push = [&](const std::string& text) {
    auto r = hub().control("POST", "/_hub/push", {{"text", text}});
    ASSERT_EQ(r.value("streams", 0), 1) << text;
  };

  // Presence goes out at once on connect, then on every tick while the stream is open.
  ASSERT_TRUE(eventually([&] { return hub().control("GET", "/_hub/presence").size() >= 3; }, 3s));
  auto pres = hub().control("GET", "/_hub/presence");
  EXPECT_EQ(pres[0]["state"], "launcher");
  double gap = pres[2]["at"].get<double>() - pres[1]["at"].get<double>();
  EXPECT_GT(gap, 300);
  EXPECT_LT(gap, 3000);
  client->SetPlaying(true);
  client->SetActivity("\u00a7aBedWars\u200b");
  ASSERT_TRUE(eventually([&] {
    auto p = hub().control("GET", "/_hub/presence");
    return !p.empty() && p.back()["where"] == "aBedWars";
  }));
  EXPECT_EQ(hub().control("GET", "/_hub/presence").back()["state"], "playing");

  // A message whose object is split over two data lines, then an event without a name.
  push(": keep-alive\n\nevent: message\ndata: {\"from\":\"NightOwl\",\r\ndata: \"text\":\"hi "
       "\\u0007there\",\"time\":\"t\"}\n\n");
  push("data: {\"from\":\"QuietOne\",\"text\":\"unnamed\"}\n\nevent: message\ndata: {\"from\":\"bad "
       "name\",\"text\":\"x\"}\n\n");
  push("event: message\ndata: {\"from\":\"QuietOne\",\"text\":\"not closed\"}\n");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(host.mu);
    return !host.events.empty();
  }));
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard lock(host.mu);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].first, "chat");
    EXPECT_EQ(host.events[0].second["with"], "NightOwl");
    EXPECT_EQ(host.events[0].second["message"]["text"], "hi there");
    ASSERT_EQ(host.notes.size(), 1u);
    EXPECT_EQ(host.notes[0].first, "Message from NightOwl");
  }
  EXPECT_EQ(client->View().unread, (std::map<std::string, int>{{"NightOwl", 1}}));

  // A new friend request, announced through a `friends` event, raises exactly one notification.
  auto state = hub().control("GET", "/_hub/state");
  state["incoming"] = {"NewPal"};
  hub().control("PUT", "/_hub/state", json::OJson::parse(state.dump()));
  push("event: friends\n\n");
  ASSERT_TRUE(eventually([&] { return client->View().incoming.size() == 1; }));
  push("event: friends\n\n");
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard lock(host.mu);
    ASSERT_EQ(host.notes.size(), 2u);
    EXPECT_EQ(host.notes[1],
              std::make_pair(std::string("Friend request"), std::string("NewPal wants to be your friend.")));
  }

  client->Stop();
}

// The Hub writes some line at least every 75 s; a stream silent for longer is dead and is opened anew.
TEST_F(HubWorld, SilentStreamIsReopened) {
  FakeHost host;
  auto client = plain(host);
  fast(*client);
  client->timings.streamIdle = 800ms;
  link(*client);
  client->Start();
  ASSERT_TRUE(eventually([&] { return hub().requests("/v1/events").size() >= 3; }, 10s));
  auto log = hub().requests("/v1/events");
  for (size_t i = 1; i < 3; ++i) {
    double gap = log[i]["at"].get<double>() - log[i - 1]["at"].get<double>();
    EXPECT_GT(gap, 750) << i;
    EXPECT_LT(gap, 4000) << i;
  }
  // Lines keep it open: each one re-arms the limit.
  size_t before = hub().requests("/v1/events").size();
  for (int i = 0; i < 8; ++i) {
    hub().control("POST", "/_hub/push", {{"text", ": ping\n"}});
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_LE(hub().requests("/v1/events").size(), before + 1);
  client->Stop();
}

} // namespace
} // namespace fy
