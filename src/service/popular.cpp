// The popular-servers directory in the core: ping rounds (at most one a minute unless forced, eight pings at
// a time), its part of the snapshot, the icons, the player's interests and adding an entry to their list.
#include "service/webapp.h"

#include "servers/ping.h"
#include "servers/popular.h"
#include "util/text.h"
#include "util/timefmt.h"

#include <atomic>
#include <set>

namespace fy {

namespace {
// The time limit for each single popular ping.
constexpr std::chrono::milliseconds kPopularLimit{4000};
// The least time between two rounds that are not forced.
constexpr std::chrono::seconds kPopularSpacing{60};
// The number of worker threads, and so the most pings running at once.
constexpr int kPopularSlots = 8;
} // namespace

// choosePopular gets a test that accepts only addresses ParseServerAddress can parse.
std::vector<PopularServer> WebApp::choosePopularList(const Config& cfg) {
  return choosePopular(cfg, [](std::string_view a) { return ParseServerAddress(a).has_value(); });
}

void WebApp::pingPopular(bool force) {
  std::vector<PopularServer> list;
  {
    std::lock_guard lock(mu);
    auto now = std::chrono::system_clock::now();
    // popBusy allows one round at a time. A forced round skips only the 60-second spacing, never
    // the busy check.
    if (popBusy || (!force && popAt && now - *popAt < kPopularSpacing)) return;
    popBusy = true;
    // The round works on a copy taken under mu, so later changes to `popular` do not affect it.
    list = popular;
  }
  // Called after popBusy is set, so the snapshot shows "checking" at once.
  changed();
  inBackground([this, list = std::move(list)](std::stop_token stop) {
    std::atomic<size_t> next{0};
    {
      // A fixed set of workers is the limit: never more than eight connections at once.
      std::vector<std::jthread> workers;
      for (int i = 0; i < kPopularSlots; ++i)
        workers.emplace_back([&] {
          // The atomic post-increment hands each index to exactly one worker. A stop ends the loop
          // before the next index is taken.
          for (size_t k; (k = next++) < list.size() && !stop.stop_requested();) {
            auto addr = ParseServerAddress(list[k].address);
            if (!addr) continue;
            ServerStatus s = pingResolved(addr->first, addr->second, kPopularLimit, stop);
            s.icon = {}; // the page gets the PNG from the icon route
            std::lock_guard lock(mu);
            popPings[list[k].id] = std::move(s);
          }
        });
    }
    {
      // Reached only once every worker has joined at the end of the block above, so popAt marks
      // the end of the whole round.
      std::lock_guard lock(mu);
      popBusy = false;
      popAt = std::chrono::system_clock::now();
    }
    changed();
  });
}

json::OJson WebApp::popularSnapshotLocked() {
  using OJ = json::OJson;
  std::vector<std::pair<std::string, int>> saved;
  for (const auto& s : settings.servers)
    saved.emplace_back(toLowerASCII(s.host), s.port);
  std::set<std::string> present;
  OJ rows = OJ::array();
  for (const auto& p : popular) {
    OJ r = json::encodeValue(p);
    for (const auto& c : p.categories)
      present.insert(c);
    auto it = popPings.find(p.id);
    const ServerStatus none;
    // A server not pinged yet reports a default ServerStatus and "checked" false.
    const ServerStatus& s = it == popPings.end() ? none : it->second;
    r["status"] =
        OJ{{"online", s.online}, {"motd", cut(s.motd, 120)},      {"players", s.players}, {"max", s.max},
           {"ping", s.ping},     {"version", cut(s.version, 40)}, {"favicon", ""}};
    r["icon"] = !s.favicon.empty();
    r["checked"] = it != popPings.end();
    // "old" means online but answering with a protocol other than kStatusProtocol.
    r["old"] = s.online && s.protocol != kStatusProtocol;
    bool isSaved = false;
    // Compared as lower-case host plus port. ParseServerAddress fills in the default port, so
    // "host" matches a saved "host:25565".
    if (auto a = ParseServerAddress(p.address))
      isSaved = std::find(saved.begin(), saved.end(), std::make_pair(toLowerASCII(a->first), a->second)) !=
                saved.end();
    r["saved"] = isSaved;
    rows.push_back(std::move(r));
  }
  OJ cats = OJ::array();
  // Categories follow the order of popularCategories(), and only those used by some entry are
  // listed.
  for (const auto& c : popularCategories())
    if (present.contains(c)) cats.push_back(c);
  return OJ{{"servers", std::move(rows)},
            {"categories", std::move(cats)},
            {"interests", settings.serverInterests},
            {"checking", popBusy},
            {"checked", popAt ? rfc3339Local(*popAt) : ""}};
}

std::optional<std::string> WebApp::serverIcon(const std::string& id) {
  std::lock_guard lock(mu);
  auto it = popPings.find(id);
  // Only popular pings are looked up, so a saved server's id finds nothing here.
  if (it == popPings.end() || it->second.favicon.empty()) return std::nullopt;
  return it->second.favicon;
}

std::optional<PopularServer> WebApp::popularByID(const std::string& id) {
  std::lock_guard lock(mu);
  for (const auto& p : popular)
    if (p.id == id) return p;
  return std::nullopt;
}

Result<> WebApp::setServerInterests(const std::vector<std::string>& names) {
  std::lock_guard lock(mu);
  settings.serverInterests = canonicalInterests(names);
  return saveLocked();
}

Result<> WebApp::popularAdd(const std::string& id) {
  // popularByID and serverAdd each take mu themselves, so this method must run without holding it.
  auto entry = popularByID(id);
  if (!entry) return fail("that server isn't in the list any more");
  // Refusals from serverAdd, such as a full or duplicate list, pass up unchanged; the toast is
  // sent only after a successful add.
  FY_CHECK(serverAdd(entry->name, entry->address));
  toast("ok", entry->name + " added to your servers.");
  return {};
}

} // namespace fy
