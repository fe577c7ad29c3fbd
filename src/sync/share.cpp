/*
 * Copies the shared launcher fields out of Settings and lays a received copy back over them. Flags
 * are taken as received, and the window size only when both dimensions are in range. Profiles,
 * servers and friends are appended only when new, with names compared ignoring ASCII case, up to
 * 24 profiles, 40 servers and 200 friends.
 */
#include "sync/share.h"

#include "util/text.h"

#include <algorithm>
#include <re2/re2.h>

namespace fy {

namespace {

bool holds(const std::vector<std::string>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& n) { return equalFoldASCII(n, name); });
}

void addNames(std::vector<std::string>& list, const std::vector<std::string>& names, size_t cap) {
  for (const auto& n : names)
    if (list.size() < cap && isPlayerName(n) && !holds(list, n)) list.push_back(n);
}

} // namespace

launcherShare shareOf(const Settings& s) {
  return {s.closeOnLaunch,       s.width,    s.height,  s.reduceMotion, s.lite,
          s.importResourcePacks, s.profiles, s.servers, s.friends};
}

void applyShare(Settings& s, const launcherShare& share, const ParseAddress& parseAddress,
                std::chrono::system_clock::time_point now) {
  s.closeOnLaunch = share.closeOnLaunch;
  s.reduceMotion = share.reduceMotion;
  s.lite = share.lite;
  s.importResourcePacks = share.importResourcePacks;
  // Width and height are taken together or not at all, so 600×400 leaves both unchanged.
  if (share.width >= 640 && share.width <= 7680 && share.height >= 480 && share.height <= 4320) {
    s.width = share.width;
    s.height = share.height;
  }
  addNames(s.profiles, share.profiles, 24);

  static const RE2 kServerId("^s\\d{1,20}$");
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  for (const auto& in : share.servers) {
    if (s.servers.size() >= 40) break;
    // Each server goes through the caller's address checker, and any entry it rejects is skipped.
    auto parsed = parseAddress(in.host + ":" + std::to_string(in.port));
    if (!parsed) continue;
    const auto& [host, port] = *parsed;
    if (std::any_of(s.servers.begin(), s.servers.end(),
                    [&](const SavedServer& o) { return equalFoldASCII(o.host, host) && o.port == port; }))
      continue;
    std::string name = cut(cleanActivity(in.name), 32);
    if (name.empty()) name = host;
    std::string id = in.id;
    const bool taken =
        std::any_of(s.servers.begin(), s.servers.end(), [&](const SavedServer& o) { return o.id == id; });
    // An id that is malformed or already used here becomes "s" plus now's nanoseconds plus the
    // current list size, so ids made in one call differ. At 1000 ns with one saved server this
    // gives "s1001", then "s1002".
    if (!RE2::FullMatch(id, kServerId) || taken)
      id = "s" + std::to_string(ns + static_cast<int64_t>(s.servers.size()));
    s.servers.push_back({id, name, host, port});
  }
  addNames(s.friends, share.friends, 200);
}

} // namespace fy
