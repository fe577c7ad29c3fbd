// The core's pings against real and hostile status servers (tests/world/status.mjs): what reaches the
// snapshot, and a snapshot that answers at once while pings hang.
#include "service/webapp.h"

#include "util/encoding.h"
#include "util/testing.h"

#include <gtest/gtest.h>

namespace fy {
namespace {

using namespace std::chrono_literals;
using json::Json;

// Every platform call succeeds without doing anything, and memory is reported as a fixed 8192 MB.
struct QuietPlatform : Platform {
  Result<> OpenPath(const std::string&) override { return {}; }
  Result<> OpenURL(const std::string&) override { return {}; }
  Result<> Recycle(const std::string&) override { return {}; }
  int64_t TotalMemoryMB() override { return 8192; }
};

struct PingCore : ::testing::Test {
  // The peer process starts once for the whole suite. `ready` holds its first output line parsed
  // as JSON, including the "peers" ports and the "icon" text.
  static inline testing::ReadyProcess* peers = nullptr;
  static inline Json ready;
  static void SetUpTestSuite() {
    peers = new testing::ReadyProcess({"node", std::string(FY_SOURCE_DIR) + "/tests/world/status.mjs"});
    if (auto j = json::parse(peers->line())) ready = *j;
  }
  static void TearDownTestSuite() {
    delete peers;
    peers = nullptr;
  }
  // Looks up the port the peer process reported for a named peer.
  static int port(const char* name) { return ready["peers"][name].get<int>(); }

  testing::TempDir home;
  // APPDATA points into the temporary home for each test, so each core's files land there.
  testing::ScopedEnv appdata{"APPDATA", home.path().string()};
  QuietPlatform os;
  std::unique_ptr<WebApp> app;

  void SetUp() override {
    ASSERT_TRUE(ready.value("ready", false)) << "node tests/world/status.mjs did not start";
    make({});
  }
  // A core whose featured server is the real status server.
  void make(std::vector<PopularServer> popular) {
    Config cfg;
    cfg.serverHost = "127.0.0.1";
    cfg.serverPort = port("featured");
    cfg.popularServers = std::move(popular);
    // The old core is destroyed before the new one is built, so two cores never run at once.
    app.reset();
    app = std::make_unique<WebApp>(os, cfg);
    app->SetJavaSearch({});
  }
  void TearDown() override { app.reset(); }

  // Polls the snapshot every 20 ms until `ok` accepts it or the limit passes, and returns the last
  // snapshot either way. Callers then assert on what they got.
  template <class F> Json waitFor(F ok, std::chrono::milliseconds limit = 8s) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      Json v = app->Snapshot(false);
      if (ok(v) || std::chrono::steady_clock::now() > until) return v;
      std::this_thread::sleep_for(20ms);
    }
  }
};

TEST_F(PingCore, FeaturedServerIsCheckingUntilItsFirstPingThenLive) {
  Json before = app->Snapshot(false);
  // Before Start no ping has run, so the featured server shows as checking and offline.
  EXPECT_EQ(before["server"]["checking"], true);
  EXPECT_EQ(before["server"]["online"], false);
  app->Start();
  Json v = waitFor([](const Json& s) { return s["server"]["checking"] == false; });
  const Json& srv = v["server"];
  ASSERT_EQ(srv["checking"], false);
  EXPECT_EQ(srv["online"], true);
  EXPECT_EQ(srv["motd"], "Ferrowynd World of blocks!");
  EXPECT_EQ(srv["players"], 12);
  EXPECT_EQ(srv["max"], 100);
  EXPECT_GE(srv["ping"].get<int>(), 1);
  EXPECT_TRUE(srv["favicon"].get<std::string>().starts_with("data:image/png;base64,iVBOR"));
  EXPECT_EQ(srv["sample"].size(), 20u);
  ASSERT_EQ(srv["history"].size(), 1u);
  EXPECT_GE(srv["history"][0]["ms"].get<int>(), 1);
  EXPECT_EQ(srv["history"][0]["players"], 12);
  EXPECT_EQ(v["servers"][0]["status"]["online"], true);

  // The page's extra ping adds to the history; a second ask within 4 seconds is ignored.
  ASSERT_TRUE(app->Action({.type = "server.ping"}));
  ASSERT_TRUE(app->Action({.type = "server.ping"}));
  v = waitFor([](const Json& s) { return s["server"]["history"].size() >= 2; });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(app->Snapshot(false)["server"]["history"].size(), 2u);
}

TEST_F(PingCore, SavedServersEndUpOnlineOrOfflineWhileTheSnapshotAnswersAtOnce) {
  // Listed in the order they are added, so wants[i] is servers row i + 1. Row 0 is the featured
  // server.
  struct Want {
    const char* peer;
    bool online;
  } wants[] = {{"nopong", true},   {"trickle", true}, {"silent", false}, {"deep", false},
               {"varint6", false}, {"numbers", true}, {"v6", true}};
  app->Start();
  for (const auto& w : wants) {
    // The IPv6 peer is given in brackets so the port after it parses.
    std::string host = std::string(w.peer) == "v6" ? "[::1]" : "127.0.0.1";
    ASSERT_TRUE(app->serverAdd(w.peer, host + ":" + std::to_string(port(w.peer))));
  }
  auto t0 = std::chrono::steady_clock::now();
  std::chrono::nanoseconds slowest{0};
  auto done = [&](const Json& v) {
    // Starts at 1 to skip the featured row. Rows that are meant to stay offline are not waited on.
    for (size_t i = 1; i < v["servers"].size(); ++i) {
      const Json& st = v["servers"][i]["status"];
      if (!st["online"].get<bool>() && std::string(v["servers"][i]["name"]) != "silent" &&
          std::string(v["servers"][i]["name"]) != "deep" && std::string(v["servers"][i]["name"]) != "varint6")
        return false;
    }
    return std::chrono::steady_clock::now() - t0 > 5500ms; // the silent one has run out its time
  };
  Json v;
  for (;;) {
    auto a = std::chrono::steady_clock::now();
    v = app->Snapshot(false);
    slowest = std::max(slowest, std::chrono::steady_clock::now() - a);
    if (done(v) || std::chrono::steady_clock::now() - t0 > 10s) break;
    std::this_thread::sleep_for(20ms);
  }
  // Each snapshot must answer within 200 ms even while some pings hang.
  EXPECT_LT(slowest, 200ms);
  ASSERT_EQ(v["servers"].size(), std::size(wants) + 1);
  for (size_t i = 0; i < std::size(wants); ++i) {
    const Json& row = v["servers"][i + 1];
    EXPECT_EQ(row["name"], wants[i].peer);
    EXPECT_EQ(row["status"]["online"], wants[i].online) << wants[i].peer;
  }
  // Row 7 is the "v6" peer, the last one in `wants`.
  EXPECT_EQ(v["servers"][7]["status"]["motd"], "Over IPv6");
  EXPECT_FALSE(v["servers"][7]["status"]["favicon"].get<std::string>().empty());
}

// Builds one entry named "Server <id>" on the local address with the given port.
PopularServer popularAt(std::string id, int port, std::vector<std::string> categories = {}) {
  PopularServer p;
  p.id = std::move(id);
  p.name = "Server " + p.id;
  p.address = "127.0.0.1:" + std::to_string(port);
  p.categories = std::move(categories);
  p.access = "cracked";
  return p;
}

TEST_F(PingCore, PopularRoundsPingEightAtATimeAtMostOnceAMinute) {
  std::vector<PopularServer> list = {popularAt("home", port("featured"), {"bedwars", "Survival"}),
                                     popularAt("newer", port("modern"), {"Practice"})};
  // 20 entries on the slow peer plus 2 others make the 22 rows checked below.
  for (int i = 0; i < 20; ++i)
    list.push_back(popularAt("slow-" + std::to_string(i), port("slow")));
  make(list);
  Json before = app->Snapshot(false)["popular"];
  EXPECT_EQ(before["checked"], "");
  EXPECT_EQ(before["servers"].size(), 22u);
  // "bedwars" on the entry comes back as "BedWars", and the list follows the canonical category
  // order.
  EXPECT_EQ(before["categories"], Json::array({"BedWars", "Practice", "Survival"}));
  EXPECT_EQ(before["servers"][0]["checked"], false);

  ASSERT_TRUE(app->Action({.type = "popular.refresh"}));
  EXPECT_EQ(app->Snapshot(false)["popular"]["checking"], true);
  Json v = waitFor([](const Json& s) { return s["popular"]["checking"] == false; })["popular"];
  ASSERT_EQ(v["checking"], false);
  EXPECT_NE(v["checked"], "");
  int peak = 0;
  for (const auto& row : v["servers"]) {
    EXPECT_EQ(row["checked"], true) << row["id"];
    EXPECT_EQ(row["status"]["online"], true) << row["id"];
    std::string motd = row["status"]["motd"];
    // The slow peer reports in its motd how many pings it was serving at once; the largest value
    // is kept.
    if (motd.starts_with("peak ")) peak = std::max(peak, std::stoi(motd.substr(5)));
  }
  // 20 slow peers of 300 ms: in parallel, but never more than eight at once.
  EXPECT_GE(peak, 2);
  EXPECT_LE(peak, 8);
  EXPECT_EQ(v["servers"][0]["old"], false);
  // The entry has an icon, yet its status favicon is empty; the PNG comes only from serverIcon.
  EXPECT_EQ(v["servers"][0]["icon"], true);
  EXPECT_EQ(v["servers"][0]["status"]["favicon"], "");
  EXPECT_EQ(v["servers"][1]["old"], true); // protocol 340
  EXPECT_EQ(app->serverIcon("home"), base64Decode(ready["icon"].get<std::string>()));
  // The "newer" peer sends no favicon, so serverIcon has nothing for it.
  EXPECT_FALSE(app->serverIcon("newer"));

  // Within a minute an unforced refresh does nothing; a forced one starts a round at once.
  ASSERT_TRUE(app->Action({.type = "popular.refresh"}));
  // The earlier round ended less than a minute ago, so this unforced refresh starts nothing.
  EXPECT_EQ(app->Snapshot(false)["popular"]["checking"], false);
  ASSERT_TRUE(app->Action({.type = "popular.refresh", .which = "force"}));
  EXPECT_EQ(app->Snapshot(false)["popular"]["checking"], true);
  waitFor([](const Json& s) { return s["popular"]["checking"] == false; });
}

TEST_F(PingCore, PopularInterestsAndAdd) {
  make({popularAt("home", port("featured"), {"Survival"})});
  // "x" is dropped and "survival" comes back as "Survival".
  ASSERT_TRUE(app->Action({.type = "popular.interests", .ids = {"survival", "BedWars", "x"}}));
  EXPECT_EQ(app->Snapshot(false)["popular"]["interests"], Json::array({"BedWars", "Survival"}));
  EXPECT_EQ(app->settingsCopy().serverInterests, (std::vector<std::string>{"BedWars", "Survival"}));

  // Subscribing before the add makes sure the toast event is caught.
  auto sub = app->events().Subscribe();
  ASSERT_TRUE(app->Action({.type = "popular.add", .id = Json("home")}));
  Json v = app->Snapshot(false);
  ASSERT_EQ(v["servers"].size(), 2u);
  EXPECT_EQ(v["servers"][1]["name"], "Server home");
  EXPECT_EQ(v["popular"]["servers"][0]["saved"], true);
  bool toasted = false;
  // Drains events until 200 ms pass with none arriving.
  while (auto e = sub.queue->wait(std::chrono::steady_clock::now() + 200ms, nullptr))
    toasted = toasted ||
              (e->name == "toast" && e->data.find("Server home added to your servers.") != std::string::npos);
  EXPECT_TRUE(toasted);
  // The second add finds the same host and port already saved.
  auto again = app->Action({.type = "popular.add", .id = Json("home")});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "that server is already in your list");
  auto gone = app->Action({.type = "popular.add", .id = Json("gone")});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "that server isn't in the list any more");
}

} // namespace
} // namespace fy
