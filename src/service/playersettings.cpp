// The player's own settings, profiles, saved servers, news marks, folders and screenshots.
#include "content/optifine.h"
#include "install/launchargs.h"
#include "service/webapp.h"
#include "util/files.h"
#include "util/text.h"
#include "util/timefmt.h"

#include <arpa/inet.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <thread>

namespace fy {

namespace {

// Every field is optional, so a request changes only the keys it carries; a field left as nullopt
// leaves the stored setting as it was.
struct settingsPatch {
  std::optional<int> ramMB, width, height, cpuCores;
  std::optional<bool> fullscreen, closeOnLaunch, importPacks, reduceMotion, lite, classicUI, intro, sounds;
  std::optional<std::string> javaPath, jvmArgs, closeAction, scene, sceneQuality, setup, shaderPack, priority;
};
// Hands each patch field to the visitor `v` together with its JSON key. Some keys differ from the
// Settings names they end up in: "importPacks" becomes importResourcePacks, and "intro" and
// "sounds" become the inverted introOff and soundsOff.
template <class V> void fyFields(V& v, settingsPatch& p) {
  v("ramMB", p.ramMB);
  v("fullscreen", p.fullscreen);
  v("width", p.width);
  v("height", p.height);
  v("closeOnLaunch", p.closeOnLaunch);
  v("importPacks", p.importPacks);
  v("javaPath", p.javaPath);
  v("jvmArgs", p.jvmArgs);
  v("reduceMotion", p.reduceMotion);
  v("lite", p.lite);
  v("classicUI", p.classicUI);
  v("closeAction", p.closeAction);
  v("scene", p.scene);
  v("sceneQuality", p.sceneQuality);
  v("intro", p.intro);
  v("setup", p.setup);
  v("shaderPack", p.shaderPack);
  v("cpuCores", p.cpuCores);
  v("priority", p.priority);
  v("sounds", p.sounds);
}

// "" or one of the accepted values (the empty text and `alias` store empty); nullopt when refused.
std::optional<std::string> choice(const std::string& v, std::initializer_list<const char*> accepted,
                                  const char* alias) {
  // The empty text and the alias both store "". For example, choice("ask", {"quit", "background"},
  // "ask") returns "", the same as choice("", ...). Matching is exact and case-sensitive, so
  // "Quit" gives nullopt.
  if (v.empty() || v == alias) return std::string();
  for (const char* a : accepted)
    if (v == a) return v;
  return std::nullopt;
}

// Compiled once on first use. A valid name is 1 to 120 letters, digits, dots, underscores, spaces
// or hyphens, followed by ".png". No slash is allowed, so a name cannot reach outside the folder.
const RE2& shotName() {
  static const RE2 re(R"(^[A-Za-z0-9._ -]{1,120}\.png$)");
  return re;
}

// Dot-separated labels of 1 to 63 letters, digits or hyphens, with no hyphen at either end of a
// label. Empty labels, a trailing dot and underscores do not match.
const RE2& hostName() {
  static const RE2 re(
      R"(^[A-Za-z0-9]([A-Za-z0-9-]{0,62}[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]{0,62}[A-Za-z0-9])?)*$)");
  return re;
}

} // namespace

// The pattern allows dots, so "..", as in "a..b.png", is refused by a separate check.
bool validShotName(const std::string& name) {
  return RE2::FullMatch(name, shotName()) && name.find("..") == std::string::npos;
}

// Each present field is checked in turn, and the first refusal returns before saveLocked runs, so
// that call writes nothing to disk.
Result<> WebApp::applySettings(const json::Json& raw) {
  settingsPatch p;
  if (auto r = json::overlay(raw, p); !r) return fail(wrap("bad settings", r.error()));
  // Looked up before the lock: only a pack the list offers, so a hidden file or notes.txt in the folder is
  // no pack, and a name with a line feed cannot add lines to optionsshaders.txt.
  const bool shaderPackFound = p.shaderPack && isShaderPack(inst_, trimSpace(*p.shaderPack));
  std::lock_guard lock(mu);
  Settings& s = settings;
  if (p.ramMB) {
    // Rounded down to a multiple of 512. For example, 3000 becomes 2560. A result under 1024, such
    // as 700 → 512, is raised to 1024; anything else is capped by memoryCeilingMB(memMB).
    int ram = *p.ramMB / 512 * 512;
    if (ram < 1024)
      ram = 1024;
    else
      ram = std::min(ram, memoryCeilingMB(memMB));
    s.maxRamMB = ram;
  }
  // The size changes only when both width and height are given; one of them on its own is ignored.
  if (p.width && p.height) {
    if (*p.width < 640 || *p.width > 7680 || *p.height < 480 || *p.height > 4320)
      return fail("pick a window size between 640\u00d7480 and 7680\u00d74320");
    s.width = *p.width;
    s.height = *p.height;
  }
  if (p.jvmArgs) {
    // If ParseJVMArgs refuses the text, FY_CHECK returns its error; otherwise the trimmed text is
    // stored.
    FY_CHECK(ParseJVMArgs(*p.jvmArgs));
    s.jvmArgs = std::string(trimSpace(*p.jvmArgs));
  }
  if (p.closeAction) {
    auto v = choice(*p.closeAction, {"quit", "background"}, "ask");
    if (!v) return fail("pick what closing the launcher window should do");
    s.closeAction = *v;
  }
  if (p.scene) {
    auto v = choice(*p.scene, {"off", "daily", "lantern", "glowwood"}, "auto");
    if (!v) return fail("unknown background");
    s.scene = *v;
  }
  if (p.sceneQuality) {
    auto v = choice(*p.sceneQuality, {"low", "balanced", "high", "ultra"}, "auto");
    if (!v) return fail("unknown quality");
    s.sceneQuality = *v;
  }
  // Stored inverted, so a setting never touched reads as on.
  if (p.intro) s.introOff = !*p.intro;
  if (p.sounds) s.soundsOff = !*p.sounds;
  if (p.setup) {
    auto v = choice(*p.setup, {"shaders", "vanilla"}, "ferrowynd");
    if (!v) return fail("unknown setup");
    s.setup = *v;
  }
  if (p.shaderPack) {
    std::string name(trimSpace(*p.shaderPack));
    // An empty name clears the shader pack. Any other name must have passed isShaderPack, using
    // the same trimmed name, before the lock was taken.
    if (!name.empty() && !shaderPackFound) return fail("that isn't a shader pack in the shaderpacks folder");
    s.shaderPack = name;
  }
  if (p.cpuCores) {
    if (*p.cpuCores < 0 || *p.cpuCores > 256) return fail("pick a number of cores");
    int cpus = static_cast<int>(coreCount());
    // Accepts 0 to 256. Any count at or above the machine's cores stores 0; on an 8-core machine,
    // both 8 and 200 store 0.
    s.cpuCores = *p.cpuCores >= cpus ? 0 : *p.cpuCores;
  }
  if (p.priority) {
    auto v = choice(*p.priority, {"above", "high"}, "normal");
    if (!v) return fail("unknown priority");
    s.priority = *v;
  }
  if (p.javaPath) {
    std::string path(trimSpace(*p.javaPath));
    // An empty path clears the setting; any other path must pass isJavaBinary.
    if (!path.empty() && !isJavaBinary(path)) return fail("the Java path must point to java or javaw");
    s.javaPath = path;
  }
  if (p.fullscreen) s.fullscreen = *p.fullscreen;
  if (p.closeOnLaunch) s.closeOnLaunch = *p.closeOnLaunch;
  if (p.importPacks) s.importResourcePacks = *p.importPacks;
  if (p.reduceMotion) s.reduceMotion = *p.reduceMotion;
  if (p.lite) s.lite = *p.lite;
  if (p.classicUI) {
    // Turning the classic UI off is always accepted; turning it on needs kClassicAvailable.
    if (*p.classicUI && !kClassicAvailable) return fail(kClassicMissing);
    s.classicUI = *p.classicUI;
  }
  return saveLocked();
}

Result<> WebApp::profileAdd(const std::string& raw) {
  std::string name(trimSpace(raw));
  // The name is checked before the lock is taken, so a refused name never contends for mu.
  if (!isPlayerName(name)) return fail("use 3\u201316 letters, numbers or underscores");
  std::lock_guard lock(mu);
  // The duplicate check ignores ASCII case, so "Steve" blocks "steve". A new profile also becomes
  // the selected username.
  for (const auto& p : settings.profiles)
    if (equalFoldASCII(p, name)) return fail("you already have that profile");
  if (settings.profiles.size() >= 24)
    return fail("that's the most profiles the launcher keeps \u2014 remove one first");
  settings.profiles.push_back(name);
  settings.username = name;
  return saveLocked();
}

Result<> WebApp::profileRemove(const std::string& name) {
  std::lock_guard lock(mu);
  // Removal matches the exact case. If the removed profile was the selected one, the first
  // remaining profile takes its place, or "" when none is left.
  if (std::erase(settings.profiles, name) == 0) return fail("unknown profile");
  if (settings.username == name)
    settings.username = settings.profiles.empty() ? "" : settings.profiles.front();
  return saveLocked();
}

Result<> WebApp::profileSelect(const std::string& name) {
  std::lock_guard lock(mu);
  // Switching is refused while the game is running.
  if (running) return fail("close Minecraft before switching profiles");
  if (std::find(settings.profiles.begin(), settings.profiles.end(), name) == settings.profiles.end())
    return fail("unknown profile");
  settings.username = name;
  return saveLocked();
}

// Accepts "[v6]:port", "[v6]", "host:port", a bare host, or an unbracketed address with several
// colons, which is taken as IPv6 with no port. The port defaults to 25565.
Result<std::pair<std::string, int>> ParseServerAddress(std::string_view text) {
  auto bad = [] { return fail("enter an address like play.ferrowynd.net or 1.2.3.4:25565"); };
  std::string t(trimSpace(text));
  if (t.empty() || t.size() > 255) return bad();
  std::string host = t, port;
  if (t.front() == '[') {
    auto close = t.find(']');
    if (close == std::string::npos) return bad();
    // "[::1]:25565" gives host "::1" and rest ":25565". "[]" gives an empty host, which later
    // fails both the IP parse and the name pattern.
    host = t.substr(1, close - 1);
    std::string rest = t.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return bad();
      port = rest.substr(1);
      if (port.empty()) return bad();
    }
  } else if (auto colon = t.find(':'); colon != std::string::npos) {
    // For example, "::1" keeps the whole text as the host and uses port 25565.
    if (t.find(':', colon + 1) != std::string::npos) {
      // Several colons without brackets: an IPv6 address with no port.
      host = t;
    } else {
      host = t.substr(0, colon);
      port = t.substr(colon + 1);
      if (port.empty()) return bad();
    }
  }
  int p = 25565;
  if (!port.empty()) {
    // More than five digits is refused before the loop runs, so p stays well inside int. "0" and
    // "70000" are then refused by the range check.
    if (port.size() > 5) return bad();
    p = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return bad();
      p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) return bad();
  }
  in6_addr v6{};
  in_addr v4{};
  // An IPv4 or IPv6 literal skips the host-name pattern; anything else must match hostName().
  bool ip = inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
  if (!ip && !RE2::FullMatch(host, hostName())) return bad();
  return std::make_pair(host, p);
}

Result<> WebApp::serverAdd(const std::string& rawName, const std::string& address) {
  auto [host, port] = FY_TRY(ParseServerAddress(address));
  std::string name(trimSpace(rawName));
  // An empty name falls back to the host, and the result is cut to at most 32 code points.
  if (name.empty()) name = host;
  name = firstCodePoints(name, 32);
  SavedServer added;
  {
    std::lock_guard lock(mu);
    // The list holds at most 40 servers. A duplicate is the same host, ignoring ASCII case, on the
    // same port.
    if (settings.servers.size() >= 40) return fail("your server list is full \u2014 remove one first");
    for (const auto& s : settings.servers)
      if (equalFoldASCII(s.host, host) && s.port == port) return fail("that server is already in your list");
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // The id is built from the wall clock in nanoseconds, with "1" appended when another server
    // already holds it.
    std::string id = "s" + std::to_string(ns);
    for (const auto& s : settings.servers)
      if (s.id == id) id += "1"; // two adds within one clock tick
    added = {id, name, host, port};
    settings.servers.push_back(added);
    FY_CHECK(saveLocked());
  }
  // The ping starts only after mu is released, and it works on the local copy `added`.
  pingSavedInBackground(added);
  return {};
}

Result<> WebApp::serverRemove(const std::string& id) {
  std::lock_guard lock(mu);
  if (std::erase_if(settings.servers, [&](const SavedServer& s) { return s.id == id; }) == 0)
    return fail("that server isn't in your list");
  // The cached status under this id is dropped together with the server.
  pings.erase(id);
  return saveLocked();
}

Result<> WebApp::newsRead(const std::vector<std::string>& ids) {
  if (ids.empty()) return fail("no news items to mark as read");
  std::lock_guard lock(mu);
  auto& read = settings.newsRead;
  for (const auto& id : ids) {
    // Ids that are empty, 100 characters or longer, or already present are skipped without an
    // error.
    if (id.empty() || id.size() >= 100) continue;
    if (std::find(read.begin(), read.end(), id) != read.end()) continue;
    read.push_back(id);
  }
  // Keeps the newest 300, because new ids are appended at the end. For example, 305 entries lose
  // their first 5.
  if (read.size() > 300) read.erase(read.begin(), read.end() - 300);
  return saveLocked();
}

// Only fixed names are accepted, each mapped to a place under root_. Folders are created with mode
// 0755 before they are opened.
Result<> WebApp::openWhich(const std::string& which) {
  std::filesystem::path target;
  if (which == "game") {
    target = root_;
  } else if (which == "logs" || which == "mods" || which == "screenshots" || which == "shaderpacks" ||
             which == "resourcepacks") {
    target = root_ / which;
    FY_CHECK(makeDirs(target, 0755));
  } else if (which == "crash") {
    std::string recorded;
    {
      std::lock_guard lock(mu);
      // The recorded path is copied under mu and checked outside the lock.
      if (crash) recorded = crash->ReportPath;
    }
    // The report may have been replaced by a link or moved since the crash: only a checked path is opened.
    auto report = crashReportPath(root_, recorded);
    target = report ? std::filesystem::path(*report) : root_ / "crash-reports";
  } else {
    return fail("unknown folder");
  }
  // A target ending in ".txt" (compared in lower case) is the crash report and is opened as it is;
  // any other target is created as a folder first.
  if (!toLowerASCII(target.string()).ends_with(".txt")) FY_CHECK(makeDirs(target, 0755));
  return os_.OpenPath(std::filesystem::absolute(target).string());
}

std::vector<shotView> WebApp::screenshots() {
  std::vector<shotView> out;
  std::error_code ec;
  // A read error part way through ends the list where it stands: the range form would throw instead.
  for (std::filesystem::directory_iterator it(root_ / "screenshots", ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto& e = *it;
    std::string name = e.path().filename().string();
    // Only names that pass validShotName reach the URL built below.
    if (!validShotName(name)) continue;
    struct stat st {};
    // lstat rather than stat: a symbolic link is not a regular file, so it is skipped.
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Whole seconds only; the nanosecond part of the time is dropped.
    auto mtime = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
    out.push_back({name, "/api/screenshots/" + name + "?thumb=1", rfc3339Local(mtime),
                   static_cast<int64_t>(st.st_size)});
  }
  // Sorted newest first on the rfc3339Local text. The cut to 120 comes after the sort, so it drops
  // the entries that sort last.
  std::sort(out.begin(), out.end(), [](const shotView& a, const shotView& b) { return a.time > b.time; });
  if (out.size() > 120) out.resize(120);
  return out;
}

} // namespace fy
