// The launcher preferences that travel with the player's synced settings (launcher-settings.json), and how
// a received set is laid over this PC's settings.
#pragma once
#include "startup/settings.h"
#include "util/error.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fy {

struct launcherShare {
  bool closeOnLaunch = false;
  int width = 0, height = 0;
  bool reduceMotion = false, lite = false, importResourcePacks = false;
  std::vector<std::string> profiles;
  std::vector<SavedServer> servers;
  std::vector<std::string> friends;
};
template <class V> void fyFields(V& v, launcherShare& s) {
  v("closeOnLaunch", s.closeOnLaunch);
  v("width", s.width);
  v("height", s.height);
  v("reduceMotion", s.reduceMotion);
  v("lite", s.lite);
  v("importResourcePacks", s.importResourcePacks);
  v("profiles", s.profiles);
  v("servers", s.servers);
  v("friends", s.friends);
}

launcherShare shareOf(const Settings& s);

// How saved servers' addresses are checked ("host" or "host:port"), as the player's own list checks them.
using ParseAddress = std::function<Result<std::pair<std::string, int>>(std::string_view)>;

// Lays a received share over the settings: flags as they are, a sane window size, and profiles, servers and
// friends that are new here, within the lists' limits. The caller holds the core's lock and saves.
void applyShare(Settings& s, const launcherShare& share, const ParseAddress& parseAddress,
                std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

} // namespace fy
