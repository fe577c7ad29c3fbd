// The state snapshot: one complete view for the page, built field by field so that nothing private (the Hub
// session, keys, tokens, the support webhook's address) can slip into it.
#include "content/optifine.h"
#include "install/launchargs.h"
#include "service/contentactions.h"
#include "service/support.h"
#include "service/webapp.h"
#include "util/encoding.h"
#include "util/http.h"
#include "util/text.h"
#include "util/timefmt.h"

#include <thread>

namespace fy {

namespace {

using OJ = json::OJson;

OJ arr() {
  return OJ::array();
}
OJ obj() {
  return OJ::object();
}

// Favicons over 65536 raw bytes are dropped as an empty string instead of being base64-encoded
// into every snapshot.
std::string faviconData(const std::string& png) {
  if (png.empty() || png.size() > 65536) return {};
  return "data:image/png;base64," + base64Encode(png);
}

// The default port 25565 is left out of the label, so port 25565 yields "host" and port 25566
// yields "host:25566".
std::string serverLabel(const std::string& host, int port) {
  return port == 25565 ? host : host + ":" + std::to_string(port);
}

// Only one trailing period is removed. A tagline of just "." becomes empty and so falls back to
// "Minecraft " plus the version.
std::string taglineOf(const Config& c) {
  std::string t = c.tagline;
  if (t.ends_with(".")) t.pop_back();
  if (t.empty()) t = "Minecraft " + c.minecraftVersion;
  return t;
}

// The featured row keeps the full MOTD and version, while saved-server rows are cut to 120 and 40
// characters.
OJ rowStatus(const ServerStatus& s, bool featured) {
  OJ o = obj();
  o["online"] = s.online;
  o["motd"] = featured ? s.motd : cut(s.motd, 120);
  o["players"] = s.players;
  o["max"] = s.max;
  o["ping"] = s.ping;
  o["version"] = featured ? s.version : cut(s.version, 40);
  o["favicon"] = faviconData(s.favicon);
  return o;
}

// Optional fields are written only when set, so the page must treat an absent key as empty or
// false.
OJ memberJSON(const DiscordMember& m) {
  OJ o = obj();
  o["name"] = m.name;
  if (!m.avatar.empty()) o["avatar"] = m.avatar;
  o["status"] = m.status;
  if (!m.game.empty()) o["game"] = m.game;
  if (m.muted) o["muted"] = true;
  if (m.deafened) o["deafened"] = true;
  if (m.streaming) o["streaming"] = true;
  return o;
}

// Each channel carries its own member list, and the top-level members list is emitted separately
// beside the channels.
OJ discordJSON(const DiscordView& d) {
  OJ channels = arr();
  for (const auto& c : d.channels) {
    OJ members = arr();
    for (const auto& m : c.members)
      members.push_back(memberJSON(m));
    channels.push_back(OJ{{"id", c.id}, {"name", c.name}, {"members", std::move(members)}});
  }
  OJ members = arr();
  for (const auto& m : d.members)
    members.push_back(memberJSON(m));
  OJ o = obj();
  o["configured"] = d.configured;
  o["invite"] = d.invite;
  o["name"] = d.name;
  o["online"] = d.online;
  o["channels"] = std::move(channels);
  o["members"] = std::move(members);
  o["error"] = d.error;
  o["updated"] = d.updated;
  return o;
}

} // namespace

// Builds the view in two phases. The slower views are collected without mu, and then
// snapshotLocked builds the rest under mu. The placeholders it leaves (the OptiFine choice, shader
// packs, mods, friends, modules, clientOptions, sync) are then overwritten with the values
// gathered earlier.
json::OJson WebApp::Snapshot(bool withLog) {
  // Views with locks of their own are gathered before the main lock.
  std::vector<shotView> shots = screenshots();
  OJ shotList = arr();
  for (const auto& s : shots) {
    OJ o = obj();
    o["name"] = s.name;
    o["url"] = s.url;
    o["time"] = s.time;
    o["size"] = s.size;
    shotList.push_back(std::move(o));
  }
  ContentViews content = contentViews(root_);
  Settings s = settingsCopy();
  OJ sync = syncView(s, cfg_, root_);
  std::vector<std::string> shaderPacks = ShaderPacks(inst_);
  const bool ofWanted = OptiFineWanted(inst_);
  OJ mods = modsSnapshot();
  OJ friends = friendsSnapshot();
  // From here to the return, mu is held, so every field snapshotLocked reads comes from one moment
  // of the shared state.
  std::lock_guard lock(mu);
  OJ v = snapshotLocked(withLog, shotList);
  // Enabled only when an OptiFine jar is recorded and the installer reports it as wanted.
  v["game"]["optifine"]["enabled"] = !optifine.empty() && ofWanted;
  v["settings"]["shaderPacks"] = std::move(shaderPacks);
  v["mods"] = std::move(mods);
  v["friends"] = std::move(friends);
  v["modules"] = std::move(content.modules);
  v["clientOptions"] = std::move(content.clientOptions);
  v["sync"] = std::move(sync);
  return v;
}

// The caller must hold mu. Several sections (friends, news, store, mods and others) are emitted as
// empty placeholders, so the page always sees every key.
json::OJson WebApp::snapshotLocked(bool withLog, const json::OJson& shots) {
  const Config& c = cfg_;
  const Settings& s = settings;
  OJ v = obj();

  OJ app = obj();
  app["name"] = c.name;
  app["author"] = c.author;
  app["version"] = http::kLauncherVersion;
  app["tagline"] = taglineOf(c);
  app["demo"] = false;
  app["platform"] = "linux";
  app["minecraft"] = c.minecraftVersion;
  app["forge"] = forgeShort(c.forgeVersion, c.minecraftVersion);
  v["app"] = std::move(app);

  OJ hero = obj();
  hero["kicker"] = cut(c.hero.kicker, 60);
  hero["text"] = cut(c.hero.text, 220);
  v["hero"] = std::move(hero);

  OJ srv = obj();
  srv["host"] = c.serverHost;
  srv["port"] = c.serverPort;
  srv["label"] = serverLabel(c.serverHost, c.serverPort);
  srv["online"] = server.online;
  // Until the first ping of the featured server has finished nobody knows whether it is offline.
  srv["checking"] = !serverSeen;
  srv["motd"] = server.motd;
  srv["version"] = server.version;
  srv["players"] = server.players;
  srv["max"] = server.max;
  srv["ping"] = server.ping;
  srv["favicon"] = faviconData(server.favicon);
  srv["sample"] = server.sample;
  OJ hist = arr();
  for (const auto& p : pingHist)
    hist.push_back(OJ{{"at", p.at}, {"ms", p.ms}, {"players", p.players}});
  srv["history"] = std::move(hist);
  v["server"] = std::move(srv);

  OJ account = obj();
  account["active"] = s.username;
  OJ profiles = arr();
  for (const auto& p : s.profiles)
    profiles.push_back(OJ{{"name", p}, {"uuid", hyphenatedUUID(OfflineUUID(p))}});
  account["profiles"] = std::move(profiles);
  v["account"] = std::move(account);

  OJ game = obj();
  game["installed"] = installed;
  game["running"] = running;
  game["busy"] = busy;
  game["busyLabel"] = busyLabel;
  game["java"] =
      OJ{{"ok", !java.Path.empty() && java.Major == 8}, {"version", java.Version}, {"path", java.Path}};
  game["javaChecked"] = javaSeen;
  game["optifine"] = OJ{{"installed", !optifine.empty()},
                        {"enabled", false}, // Snapshot adds the choice, read outside the lock
                        {"label", optifine.empty() ? std::string() : optiFineLabel(optifine)},
                        {"waiting", ofWaiting}};
  game["pack"] =
      OJ{{"enabled", !c.clientPack.manifestUrl.empty()}, {"version", packVer}, {"available", packNew}};
  // Empty when the game is not running, rather than a stale start time.
  game["runningSince"] = running ? rfc3339Local(started) : std::string();
  v["game"] = std::move(game);

  OJ set = obj();
  set["ramMB"] = s.maxRamMB;
  // The slider maximum is derived from total memory through the same memoryCeilingMB used when
  // settings are loaded.
  set["ramMaxMB"] = memoryCeilingMB(memMB);
  set["totalMB"] = memMB;
  set["fullscreen"] = s.fullscreen;
  set["width"] = s.width;
  set["height"] = s.height;
  set["closeOnLaunch"] = s.closeOnLaunch;
  set["importPacks"] = s.importResourcePacks;
  set["javaPath"] = s.javaPath;
  set["jvmArgs"] = s.jvmArgs;
  set["reduceMotion"] = s.reduceMotion;
  set["lite"] = s.lite;
  // A stored classic choice is reported as off when this build has no classic UI.
  set["classicUI"] = s.classicUI && kClassicAvailable;
  set["classicAvailable"] = kClassicAvailable;
  if (!kClassicAvailable) set["classicNote"] = kClassicNote;
  set["shaderPack"] = s.shaderPack;
  set["cpuCores"] = s.cpuCores;
  set["gameDir"] = root_.string();
  // Anything but the two stored choices, a hand-edited value included, means ask.
  std::string close = closeActionOf(s.closeAction);
  set["closeAction"] = close.empty() ? "ask" : close;
  // Empty stored values are reported as their defaults ("auto", "ferrowynd", "normal") so the page
  // never sees a blank choice.
  set["scene"] = s.scene.empty() ? "auto" : s.scene;
  set["sceneQuality"] = s.sceneQuality.empty() ? "auto" : s.sceneQuality;
  set["intro"] = !s.introOff;
  set["sounds"] = !s.soundsOff;
  set["setup"] = s.setup.empty() ? "ferrowynd" : s.setup;
  // Placeholder that Snapshot replaces with the installed shader packs.
  set["shaderPacks"] = arr();
  set["cpuMax"] = coreCount();
  set["priority"] = s.priority.empty() ? "normal" : s.priority;
  v["settings"] = std::move(set);

  v["status"] = OJ{{"kind", status.kind}, {"text", status.text}};
  // Null rather than an empty object when there is no crash, so the page can test for presence.
  v["crash"] = crash ? OJ{{"summary", crash->Summary}, {"reportPath", crash->ReportPath}} : OJ(nullptr);
  // Always zero here. Live progress reaches the page as separate "progress" events from
  // onProgress.
  v["progress"] = OJ{{"stage", ""}, {"done", 0}, {"total", 0}};
  v["mods"] = arr();
  v["modules"] = arr();
  v["clientOptions"] = obj();

  // The configured server always comes first with the fixed id "featured". The saved servers
  // follow in their stored order.
  OJ rows = arr();
  OJ featured = obj();
  featured["id"] = "featured";
  featured["name"] = c.name;
  featured["host"] = c.serverHost;
  featured["port"] = c.serverPort;
  featured["address"] = serverLabel(c.serverHost, c.serverPort);
  featured["featured"] = true;
  featured["status"] = rowStatus(server, true);
  rows.push_back(std::move(featured));
  for (const auto& saved : s.servers) {
    OJ r = obj();
    r["id"] = saved.id;
    r["name"] = saved.name;
    r["host"] = saved.host;
    r["port"] = saved.port;
    r["address"] = serverLabel(saved.host, saved.port);
    r["featured"] = false;
    auto it = pings.find(saved.id);
    // A saved server not yet pinged shows a default-constructed status instead of being left out.
    r["status"] = rowStatus(it == pings.end() ? ServerStatus{} : it->second, false);
    rows.push_back(std::move(r));
  }
  v["servers"] = std::move(rows);

  v["friends"] = obj();
  v["news"] = OJ{{"items", arr()}, {"unread", 0}};
  v["patches"] = arr();
  v["store"] = obj();
  v["discord"] = discordJSON(discord);
  v["support"] = OJ{{"mode", supportMode(c)}};
  v["staff"] = OJ{{"tickets", arr()}};
  v["screenshots"] = shots;
  OJ log = obj();
  log["path"] = logPath;
  // Only the last 400 in-memory lines are included, and only when asked for, so ordinary pushes
  // stay small.
  if (withLog) log["lines"] = memoryLogTail(400);
  v["log"] = std::move(log);
  v["wardrobe"] = obj();
  v["sync"] = obj();
  v["discover"] = obj();
  v["social"] = obj();
  v["ads"] = obj();
  v["popular"] = popularSnapshotLocked();
  v["site"] = obj();
  v["owner"] = obj();
  // Present only when the configuration check produced a hash and the player has not yet been
  // asked about the changes.
  if (!configCheck_.Hash.empty() && !configAsked) v["configPrompt"] = OJ{{"changes", configCheck_.Changes}};
  return v;
}

} // namespace fy
