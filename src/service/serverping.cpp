// The core's status pings: the featured server every 30 seconds with its history, the saved servers at start
// and on request, and a newly added server at once.
#include "service/webapp.h"

#include "servers/ping.h"

namespace fy {

namespace {
constexpr std::chrono::seconds kFeaturedEvery{30};
constexpr std::chrono::milliseconds kPingLimit{5000};
constexpr size_t kHistory = 48;
} // namespace

void WebApp::pingLoop(std::stop_token stop) {
  pingAll(stop);
  std::condition_variable_any wake;
  for (;;) {
    {
      std::unique_lock lock(mu);
      // Woken only by the stop: the wait ends at the next tick or when the launcher quits.
      if (wake.wait_for(lock, stop, kFeaturedEvery, [] { return false; }) || stop.stop_requested()) return;
    }
    pingFeatured(stop);
  }
}

void WebApp::pingFeatured(std::stop_token stop) {
  {
    std::lock_guard lock(mu);
    serverBusy = true;
  }
  // The community's own address is dialled as configured, without an SRV lookup.
  ServerStatus s = PingServer(cfg_.serverHost, cfg_.serverPort, kPingLimit, stop);
  if (s.online) hub_->ServerSample(s.sample);
  {
    std::lock_guard lock(mu);
    serverBusy = false;
    if (stop.stop_requested()) return;
    auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    pingHist.push_back({now, s.online ? s.ping : -1, s.players});
    while (pingHist.size() > kHistory)
      pingHist.pop_front();
    server = std::move(s);
    serverSeen = true;
  }
  changed();
}

void WebApp::pingAll(std::stop_token stop) {
  inBackground([this](std::stop_token st) { pingFeatured(st); });
  std::vector<SavedServer> saved;
  {
    std::lock_guard lock(mu);
    saved = settings.servers;
  }
  {
    std::vector<std::jthread> pings;
    for (const auto& s : saved)
      pings.emplace_back(
          [this, s, stop] { storeSavedPing(s.id, pingResolved(s.host, s.port, kPingLimit, stop)); });
  } // every ping has ended here
  if (!stop.stop_requested()) changed();
}

void WebApp::pingSavedInBackground(const SavedServer& s) {
  inBackground([this, s](std::stop_token stop) {
    auto status = pingResolved(s.host, s.port, kPingLimit, stop);
    if (stop.stop_requested()) return;
    storeSavedPing(s.id, std::move(status));
    changed();
  });
}

void WebApp::storeSavedPing(const std::string& id, ServerStatus s) {
  s.icon = {}; // only the PNG is shown for saved servers
  std::lock_guard lock(mu);
  // A server removed while its ping ran stays forgotten.
  for (const auto& saved : settings.servers)
    if (saved.id == id) pings[id] = std::move(s);
}

void WebApp::pingNow() {
  {
    std::lock_guard lock(mu);
    auto now = std::chrono::steady_clock::now();
    if (serverBusy || now - lastPingAsk < std::chrono::seconds(4)) return;
    lastPingAsk = now;
  }
  inBackground([this](std::stop_token st) { pingFeatured(st); });
}

void WebApp::refreshServers() {
  inBackground([this](std::stop_token st) { pingAll(st); });
}

} // namespace fy
