// The status ping against real status servers (minecraft-protocol's), hostile raw peers and a DNS server
// with SRV records, all on loopback (tests/world/status.mjs).
#include "servers/ping.h"

#include "util/encoding.h"
#include "util/json.h"
#include "util/testing.h"

#include <gtest/gtest.h>

namespace fy {
namespace {

using namespace std::chrono_literals;
using json::Json;

struct Peers : ::testing::Test {
  static inline testing::ReadyProcess* process = nullptr;
  static inline Json ready;
  static void SetUpTestSuite() {
    process = new testing::ReadyProcess({"node", std::string(FY_SOURCE_DIR) + "/tests/world/status.mjs"});
    auto j = json::parse(process->line());
    if (j) ready = *j;
    if (j) setNameServerForTests("127.0.0.1:" + std::to_string((*j)["dns"].get<int>()));
  }
  static void TearDownTestSuite() {
    setNameServerForTests("");
    delete process;
    process = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ready.value("ready", false)) << "node tests/world/status.mjs did not start";
  }
  static int port(const char* name) { return ready["peers"][name].get<int>(); }
};

TEST_F(Peers, RealServerGivesEveryValue) {
  auto t0 = std::chrono::steady_clock::now();
  ServerStatus s = PingServer("127.0.0.1", port("featured"), 5s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  ASSERT_TRUE(s.online) << s.error;
  EXPECT_EQ(s.error, "");
  // "§aFerrowynd  " + {"§lWorld\n"} + "  of\tblocks!": codes gone, blanks collapsed.
  EXPECT_EQ(s.motd, "Ferrowynd World of blocks!");
  EXPECT_EQ(s.version, "1.8.8"); // the peer's name for protocol 47
  EXPECT_EQ(s.protocol, 47);
  EXPECT_EQ(s.players, 12);
  EXPECT_EQ(s.max, 100);
  EXPECT_GE(s.ping, 1);
  // 25 names, the fourth with a blank: the first 20 valid ones.
  ASSERT_EQ(s.sample.size(), 20u);
  EXPECT_EQ(s.sample[2], "Player_2");
  EXPECT_EQ(s.sample[3], "Player_4");
  EXPECT_EQ(s.sample[19], "Player_20");
  EXPECT_EQ(s.favicon, base64Decode(ready["icon"].get<std::string>()).value_or("x"));
  EXPECT_EQ(s.icon.width, 64);
  EXPECT_EQ(s.icon.pix.size(), 64u * 64 * 4);
  EXPECT_EQ(s.icon.pix[3], 255); // opaque, straight alpha
}

TEST_F(Peers, OtherServersAndHostilePeers) {
  struct Case {
    const char* peer;
    bool online;
    const char* error;
    int ping; // -1: at least 1
    bool icon;
  } cases[] = {
      {"modern", true, "", -1, false},
      {"bigicon", true, "", -1, false}, // 512×512: not decoded, still online
      {"nopong", true, "", 0, false},
      {"trickle", true, "", -1, false},
      {"numbers", true, "", 0, false},
      {"varint6", false, "no status response", 0, false},
      {"negative", false, "no status response", 0, false},
      {"wrongid", false, "no status response", 0, false},
      {"silent", false, "no status response", 0, false},
      {"deep", false, "invalid status JSON", 0, false},
  };
  for (const auto& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    ServerStatus s = PingServer("127.0.0.1", port(c.peer), 2s);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, 2500ms) << c.peer;
    EXPECT_EQ(s.online, c.online) << c.peer << ": " << s.error;
    EXPECT_EQ(s.error, c.error) << c.peer;
    if (c.ping < 0)
      EXPECT_GE(s.ping, 1) << c.peer;
    else
      EXPECT_EQ(s.ping, c.ping) << c.peer;
    EXPECT_EQ(!s.favicon.empty(), c.icon) << c.peer;
  }
  ServerStatus modern = PingServer("127.0.0.1", port("modern"), 2s);
  EXPECT_EQ(modern.protocol, 340);
  EXPECT_EQ(modern.version, "1.12.2");
  ServerStatus numbers = PingServer("127.0.0.1", port("numbers"), 2s);
  EXPECT_EQ(numbers.players, INT_MAX);
  EXPECT_EQ(numbers.max, 0);
  EXPECT_EQ(numbers.protocol, 0);
  EXPECT_TRUE(numbers.sample.empty());
}

TEST_F(Peers, UnreachableAndIPv6) {
  ServerStatus refused = PingServer("127.0.0.1", 1, 2s);
  EXPECT_FALSE(refused.online);
  EXPECT_EQ(refused.error, "Connection refused");
  // The IPv6 literal is dialled as [::1]:port.
  ServerStatus v6 = PingServer("::1", port("v6"), 2s);
  EXPECT_TRUE(v6.online) << v6.error;
  EXPECT_EQ(v6.motd, "Over IPv6");
  // A stop ends a ping that would wait for its whole limit.
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(PingServer("127.0.0.1", port("silent"), 10s, stop.get_token()).online);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST_F(Peers, SRVRecordsChooseWhereToConnect) {
  int featured = port("featured");
  struct Case {
    const char* host;
    int port;
    std::string wantHost;
    int wantPort;
  } cases[] = {
      // Two records given in the wrong order: the lower priority wins; its trailing dot goes.
      {"play.example", 25565, "mc.example", featured},
      // Another port: no lookup at all.
      {"play.example", 25566, "play.example", 25566},
      {"127.0.0.1", 25565, "127.0.0.1", 25565},
      // No record, a target that is no host name, a port of 0: the host on the default port.
      {"plain.example", 25565, "plain.example", 25565},
      {"bad.example", 25565, "bad.example", 25565},
      {"zero.example", 25565, "zero.example", 25565},
  };
  for (const auto& c : cases) {
    auto [h, p] = resolveSRV(c.host, c.port);
    EXPECT_EQ(h, c.wantHost) << c.host;
    EXPECT_EQ(p, c.wantPort) << c.host;
  }
  // The whole road: the record's target is looked up through the same server and pinged.
  ServerStatus s = pingResolved("play.example", 25565, 3s);
  EXPECT_TRUE(s.online) << s.error;
  EXPECT_EQ(s.players, 12);
}

TEST(SRV, OrderFollowsPriorityThenWeight) {
  std::mt19937 rng(7);
  int heavyFirst = 0;
  for (int i = 0; i < 400; ++i) {
    auto out =
        orderSRV({{5, 0, 1, "zero"}, {5, 90, 2, "heavy"}, {5, 10, 3, "light"}, {1, 0, 4, "first"}}, rng);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].target, "first");
    if (out[1].target == "heavy") ++heavyFirst;
  }
  // 90 of 100 by weight; weight 0 is chosen only at the point 0.
  EXPECT_GT(heavyFirst, 320);
  EXPECT_LT(heavyFirst, 390);
}

TEST(StatusProtocol, FramingAndChat) {
  EXPECT_EQ(hexEncode(HandshakePacket("a.b", 25565, 47)), "0900"
                                                          "2f"
                                                          "03612e62"
                                                          "63dd"
                                                          "01");
  EXPECT_EQ(hexEncode(framePacket(0, "")), "0100");
  for (int32_t v : {0, 1, 127, 128, 300, 2097151, INT32_MAX, -1, INT32_MIN}) {
    std::string b = writeVarInt(v);
    size_t at = 0;
    auto r = readVarInt([&]() -> Result<uint8_t> { return static_cast<uint8_t>(b[at++]); });
    EXPECT_EQ(r.value_or(42), v);
  }
  std::string six = "\xff\xff\xff\xff\xff\x01";
  size_t at = 0;
  EXPECT_EQ(readVarInt([&]() -> Result<uint8_t> { return static_cast<uint8_t>(six[at++]); }).error().text,
            "VarInt too big");

  auto chat = [](const char* text) { return CleanMOTD(*json::parse(text)); };
  EXPECT_EQ(chat(R"({"text":"§aHello ","extra":[{"text":"§lWorld"},"!"]})"), "Hello World!");
  EXPECT_EQ(chat(R"("line one\n  line two")"), "line one line two");
  EXPECT_EQ(chat(R"(["a",{"text":"b","extra":[["c"]]},5,null])"), "abc");
  EXPECT_EQ(chat(R"({"extra":"not a list","text":7})"), "");
  // Nested deeper than 32: the deep part is left out.
  std::string deep;
  for (int i = 0; i < 40; ++i)
    deep += R"({"text":"x","extra":[)";
  deep += R"("end")";
  for (int i = 0; i < 40; ++i)
    deep += "]}";
  EXPECT_EQ(flattenChat(*json::parse(deep)), std::string(32, 'x'));
}

} // namespace
} // namespace fy
