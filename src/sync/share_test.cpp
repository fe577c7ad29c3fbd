// Laying a received launcher share over this PC's settings.
#include "sync/share.h"

#include <gtest/gtest.h>

namespace fy {
namespace {

// Accepts "host:port" with a port from 1 to 65535, as the player's own server list does for these cases.
Result<std::pair<std::string, int>> parse(std::string_view t) {
  auto colon = t.rfind(':');
  int port = std::atoi(std::string(t.substr(colon + 1)).c_str());
  if (colon == 0 || port < 1 || port > 65535) return fail("bad address");
  return std::make_pair(std::string(t.substr(0, colon)), port);
}

TEST(ApplyShare, TakesWhatIsNewAndSane) {
  Settings s;
  s.profiles = {"Ember_Fox"};
  s.servers = {{"s1", "Mine", "play.example.net", 25565}};
  s.friends = {"Alice"};
  launcherShare in = shareOf(s);
  in.closeOnLaunch = !s.closeOnLaunch;
  in.lite = true;
  in.width = 600;
  in.height = 400;
  in.profiles = {"ember_fox", "bad name", "Nova_2"};
  in.servers = {{"s9", "Same", "PLAY.example.net", 25565},           // the same host in other letters
                {"s1", "\u00a7cRed \u200bname", "other.net", 25566}, // id taken: a new one
                {"x", "", "third.net", 25565},
                {"s2", "Broken", "bad.net", 0}};
  in.friends = {"alice", "Bob"};
  const auto now = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1000));

  Settings out = s;
  applyShare(out, in, parse, now);
  EXPECT_EQ(out.closeOnLaunch, in.closeOnLaunch);
  EXPECT_TRUE(out.lite);
  EXPECT_EQ(out.width, 1280); // 600×400 is not a window size
  EXPECT_EQ(out.profiles, (std::vector<std::string>{"Ember_Fox", "Nova_2"}));
  ASSERT_EQ(out.servers.size(), 3u);
  EXPECT_EQ(out.servers[1], (SavedServer{"s1001", "cRed name", "other.net", 25566}));
  EXPECT_EQ(out.servers[2], (SavedServer{"s1002", "third.net", "third.net", 25565}));
  EXPECT_EQ(out.friends, (std::vector<std::string>{"Alice", "Bob"}));

  in.width = 1920;
  in.height = 1080;
  applyShare(out, in, parse, now);
  EXPECT_EQ(out.width, 1920);
  EXPECT_EQ(out.height, 1080);
  EXPECT_EQ(out.servers.size(), 3u);
}

} // namespace
} // namespace fy
