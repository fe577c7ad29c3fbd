/*
 * Tests the session pieces against real files in a temporary folder: activityText over a table of
 * presences and the cutting of long names, LogFollower through a Log fixture that appends to the
 * file and records each batch handed over, waitForLog with a line split between two looks, and the
 * line endings and size limit of lastLinesOfFile.
 */
#include "service/launchflow.h"

#include "util/files.h"
#include "util/testing.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fy {
namespace {

using namespace std::chrono_literals;

TEST(ActivityText, SaysWhatFriendsSee) {
  struct Case {
    const char *mode, *world, *server, *want;
  };
  // The rows pin the rules: 10/8, 172.16/12 (172.31 inside, 172.32 outside), 192.168, loopback and
  // bracketed IPv6 count as a LAN; the community host matches regardless of case and a trailing
  // dot, but only on port 25854; a non-numeric port is dropped; the section sign, zero-width space
  // and newline leave world names.
  const Case cases[] = {
      {"multiplayer", "", "192.168.1.20", "LAN world"},
      {"multiplayer", "", "127.0.0.1:25570", "LAN world"},
      {"multiplayer", "", "[::1]:25565", "LAN world"},
      {"multiplayer", "", "10.0.0.8", "LAN world"},
      {"multiplayer", "", "172.31.0.1", "LAN world"},
      {"multiplayer", "", "172.32.0.1", "172.32.0.1"},
      // The community's own server: the Hub says so itself.
      {"multiplayer", "", "Play.Ferrowynd.example.:25854", ""},
      {"multiplayer", "", "play.ferrowynd.example", "play.ferrowynd.example"}, // another port
      {"multiplayer", "", "mc.hypixel.example", "mc.hypixel.example"},
      {"multiplayer", "", "mc.other.example:25570", "mc.other.example:25570"},
      {"multiplayer", "", "mc.other.example:x", "mc.other.example"},
      {"multiplayer", "", "bad_host!", "Multiplayer"},
      {"multiplayer", "", "", "Multiplayer"},
      {"singleplayer", "New World", "", "Singleplayer: New World"},
      {"singleplayer", "\u00a7cRed\u200b World\n", "", "Singleplayer: cRed World"},
      {"singleplayer", "", "", "Singleplayer"},
      {"menu", "x", "y", ""},
  };
  for (const auto& c : cases) {
    std::string got = activityText({c.mode, c.world, c.server, 0}, "play.ferrowynd.example", 25854);
    EXPECT_EQ(got, c.want) << c.mode << " " << c.server;
  }
  std::string longHost = std::string(30, 'a') + "." + std::string(30, 'b') + ".example";
  // longHost has 30 + 1 + 30 + 8 = 69 characters and is cut to its first 59 plus an ellipsis; a
  // 50-letter world keeps 39 letters after the prefix.
  EXPECT_EQ(activityText({"multiplayer", "", longHost, 0}, "", 0), longHost.substr(0, 59) + "\u2026");
  EXPECT_EQ(activityText({"singleplayer", std::string(50, 'w'), "", 0}, "", 0),
            "Singleplayer: " + std::string(39, 'w') + "\u2026");
}

// path is built from dir, and f from path, so both are declared before f. add appends in binary,
// so CR LF reaches the file unchanged.
struct Log {
  testing::TempDir dir;
  std::filesystem::path path = dir / "game.log";
  std::vector<std::vector<std::string>> got;
  LogFollower f{path, [this](std::vector<std::string> l) { got.push_back(std::move(l)); }};
  void add(std::string_view text) { std::ofstream(path, std::ios::app | std::ios::binary) << text; }
};

// Neither the missing file nor the tick with nothing new hands over a batch; "tw" waits until
// "o\n" completes it, so exactly two batches arrive.
TEST(LogFollower, HandsOverWholeLinesOnly) {
  Log l;
  l.f.tick(); // no file yet
  l.add("one\r\ntw");
  l.f.tick();
  l.f.tick(); // nothing new
  l.add("o\nthree\n");
  l.f.tick();
  EXPECT_EQ(l.got, (std::vector<std::vector<std::string>>{{"one"}, {"two", "three"}}));
}

// The first tick hands over "before" and keeps "partial "; the 3 MiB burst is then read only from
// its last MiB.
TEST(LogFollower, ReadsOnlyTheLastMiBOfABurstInWholeLines) {
  Log l;
  l.add("before\npartial ");
  l.f.tick();
  ASSERT_EQ(l.got.size(), 1u);
  std::string burst;
  for (int i = 0; burst.size() < (3u << 20); ++i)
    burst += "line " + std::to_string(i) + " of the burst\n";
  l.add(burst);
  l.f.tick();
  ASSERT_EQ(l.got.size(), 2u);
  const auto& lines = l.got[1];
  size_t bytes = 0;
  for (const auto& s : lines) {
    // Every line starts with "line ", so neither the kept "partial " nor a line cut at the MiB
    // boundary is handed over.
    EXPECT_TRUE(s.starts_with("line ") && s.ends_with(" of the burst")) << s;
    bytes += s.size() + 1;
  }
  // Counting each newline, the lines fill at most 1 MiB and fall short of it by less than 64
  // bytes.
  EXPECT_LE(bytes, 1u << 20);
  EXPECT_GT(bytes, (1u << 20) - 64);
  std::string last = burst.substr(0, burst.size() - 1);
  EXPECT_EQ(lines.back(), last.substr(last.rfind('\n') + 1));
}

// The file starts with an unfinished "LWJGL Ver" and the thread appends the rest after 120 ms, so
// only the two looks together hold the text.
TEST(WaitForLog, FindsTheTextAcrossTwoLooks) {
  testing::TempDir dir;
  auto path = dir / "game.log";
  ASSERT_TRUE(writeFile(path, "[12:00:00] [Client thread/INFO]: LWJGL Ver"));
  std::jthread later([&] {
    std::this_thread::sleep_for(120ms);
    std::ofstream(path, std::ios::app) << "sion: 2.9.4\n";
  });
  EXPECT_TRUE(waitForLog(path, "LWJGL Version", 3s, 20ms, {}));
  EXPECT_FALSE(waitForLog(dir / "none.log", "LWJGL Version", 100ms, 20ms, {}));
  std::stop_source stop;
  // With stop requested before the call, the wait returns false far inside its 10 s limit.
  stop.request_stop();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(waitForLog(dir / "none.log", "LWJGL Version", 10s, 20ms, stop.get_token()));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST(LastLinesOfFile, ReadsSmallLogsOnly) {
  testing::TempDir dir;
  // CR LF counts as a line end and the last line needs none; asking for 9 lines returns all three.
  ASSERT_TRUE(writeFile(dir / "a.log", "a\r\nb\nc"));
  EXPECT_EQ(lastLinesOfFile(dir / "a.log", 2), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(lastLinesOfFile(dir / "a.log", 9), (std::vector<std::string>{"a", "b", "c"}));
  // A file of exactly 8 MiB already yields nothing.
  std::filesystem::resize_file(dir / "a.log", 8 << 20);
  EXPECT_TRUE(lastLinesOfFile(dir / "a.log", 2).empty());
  EXPECT_TRUE(lastLinesOfFile(dir / "none.log", 2).empty());
}

} // namespace
} // namespace fy
