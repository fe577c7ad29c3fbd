// Play: the one task that makes Java, the client and the game folder ready and starts the game, and the
// watchers of the game session that follows (log, activity, start and exit).
#include "service/launchflow.h"
#include "service/webapp.h"

#include "content/packs.h"
#include "install/client.h"
#include "install/launch.h"
#include "servers/ping.h"
#include "sync/gameoptions.h"
#include "util/files.h"
#include "util/http.h"
#include "util/jobs.h"
#include "util/text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace fy {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Both sizes are in bytes: 1 << 20 is 1 MiB and 8 << 20 is 8 MiB.
constexpr int64_t kLogSkip = 1 << 20;      // a tick reads at most the last MiB
constexpr int64_t kLogFileLimit = 8 << 20; // /api/log reads a file below this size
// Lines of game output held in memory; the oldest are dropped first.
constexpr size_t kLogKept = 800;
// Presence files over this many bytes are ignored.
constexpr int64_t kPresenceLimit = 4096;

// host[:port] as the in-game mod writes it; a missing or broken port is the default one.
std::pair<std::string, int> splitHostPort(std::string_view addr) {
  // "[::1]:25566" gives ::1 and 25566, "play.example.net:25570" splits at its one colon, and a
  // bare IPv6 address with several colons stays whole.
  std::string_view host = addr, port;
  if (addr.starts_with('[')) {
    size_t close = addr.find(']');
    if (close != std::string_view::npos) {
      host = addr.substr(1, close - 1);
      if (close + 1 < addr.size() && addr[close + 1] == ':') port = addr.substr(close + 2);
    }
  } else if (size_t colon = addr.find(':');
             colon != std::string_view::npos && addr.find(':', colon + 1) == std::string_view::npos) {
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  int p = 25565;
  // The port is used only when it is one to five digits; "host:abc" keeps 25565.
  if (!port.empty() && port.size() <= 5 &&
      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    p = std::stoi(std::string(port));
  return {std::string(host), p};
}

bool localAddress(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    // s_addr is in network order, so b[0] is the first octet: loopback 127/8 and the private 10/8,
    // 172.16/12 and 192.168/16 count as local.
    const auto* b = reinterpret_cast<const unsigned char*>(&v4.s_addr);
    return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    static const in6_addr loop = IN6ADDR_LOOPBACK_INIT;
    // For IPv6, ::1 and the unique local range fc00::/7, whose first byte is fc or fd, count as
    // local.
    return std::memcmp(&v6, &loop, sizeof v6) == 0 || (v6.s6_addr[0] & 0xfe) == 0xfc;
  }
  return false;
}

// CR LF read as LF; the last piece (possibly empty) is the unfinished line.
std::vector<std::string> splitLines(std::string text, std::string& rest) {
  // For "a", CR LF, "b", LF, "c" the lines are a and b, and rest is c.
  text = replaceAll(std::move(text), "\r\n", "\n");
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.emplace_back(text, start, nl - start);
  rest = text.substr(start);
  return out;
}

// The bytes of an open file from `from` to `to`.
std::string readRange(int fd, int64_t from, int64_t to) {
  std::string buf(static_cast<size_t>(to - from), '\0');
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(from + got));
    // Stops at end of file or on an error; the buffer shrinks to the bytes read, so a file cut
    // meanwhile gives a shorter string.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  buf.resize(got);
  return buf;
}

} // namespace

std::string activityText(const Presence& p, const std::string& host, int port) {
  // A server address is normalised first: spaces trimmed, one trailing dot dropped and letters
  // lowered, so "Play.Example.NET." becomes play.example.net.
  if (p.mode == "multiplayer") {
    auto [h, pt] = splitHostPort(p.server);
    std::string name(trimSpace(h));
    if (name.ends_with('.')) name.pop_back();
    name = toLowerASCII(name);
    if (name.empty() || !(isIPLiteral(name) || isHostName(name))) return "Multiplayer";
    // Playing on the launcher's own featured server at its port shows no activity text.
    if (equalFoldASCII(name, host) && pt == port) return "";
    if (localAddress(name)) return "LAN world";
    // The default port is left out; any other is appended, and the result is cut to 60 characters.
    return cut(pt == 25565 ? name : name + ":" + std::to_string(pt), 60);
  }
  if (p.mode == "singleplayer") {
    std::string world = cut(cleanActivity(p.world), 40);
    return world.empty() ? "Singleplayer" : "Singleplayer: " + world;
  }
  return "";
}

bool waitForLog(const fs::path& path, const std::string& text, std::chrono::milliseconds limit,
                std::chrono::milliseconds tick, std::stop_token stop) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int64_t offset = 0;
  std::string carry; // the end of the last read, so a text split across two reads is still found
  for (;;) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st {};
      if (::fstat(fd, &st) == 0) {
        // A file smaller than what was read before is a new log, read from its start.
        if (st.st_size < offset) offset = 0, carry.clear(); // a new log
        if (st.st_size > offset) {
          // Only the newest MiB of a burst: the line the game prints at start comes early, and a log
          // that grows by gigabytes must not be read whole.
          int64_t from = std::max(offset, static_cast<int64_t>(st.st_size) - kLogSkip);
          // Bytes were skipped, so the carried end no longer adjoins the new text.
          if (from > offset) carry.clear();
          std::string seen = carry + readRange(fd, from, st.st_size);
          offset = st.st_size;
          if (seen.find(text) != std::string::npos) {
            ::close(fd);
            return true;
          }
          // Keeps one byte less than the search text: for "LWJGL Version" (13 bytes) the last 12,
          // enough to finish a split match but never to hold a whole old one.
          size_t keep = std::min(seen.size(), text.size() > 0 ? text.size() - 1 : 0);
          carry = seen.substr(seen.size() - keep);
        }
      }
      ::close(fd);
    }
    // Gives up when the time limit is reached, or when the sleep is stopped.
    auto left = until - std::chrono::steady_clock::now();
    if (left <= 0s) return false;
    if (!sleepFor(stop, std::min(tick, std::chrono::duration_cast<std::chrono::milliseconds>(left))))
      return false;
  }
}

void LogFollower::tick() {
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  // A missing file, or one no longer than the offset, yields nothing this tick.
  if (::fstat(fd, &st) != 0 || st.st_size <= offset_) {
    ::close(fd);
    return;
  }
  int64_t from = offset_;
  bool skipped = false;
  // Growth above 1 MiB since the last tick jumps to the newest MiB.
  if (st.st_size - offset_ > kLogSkip) {
    from = st.st_size - kLogSkip;
    skipped = true;
  }
  std::string text = readRange(fd, from, st.st_size);
  ::close(fd);
  // The offset moves by the bytes actually read, so a short read is picked up on the next tick.
  offset_ = from + static_cast<int64_t>(text.size());
  if (skipped) {
    // The skip lands inside a line: that piece and the line kept from before belong to different lines,
    // and neither is whole.
    size_t nl = text.find('\n');
    text = nl == std::string::npos ? std::string() : text.substr(nl + 1);
    rest_.clear();
    if (nl == std::string::npos) return;
  }
  auto lines = splitLines(rest_ + text, rest_);
  // The unfinished last line stays in rest_ until its newline arrives.
  if (!lines.empty()) sink_(std::move(lines));
}

std::vector<std::string> lastLinesOfFile(const fs::path& path, size_t n) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  // Files of 8 MiB or more, or whose size cannot be read, give no lines.
  if (ec || size >= static_cast<uintmax_t>(kLogFileLimit)) return {};
  auto text = readFile(path);
  if (!text) return {};
  std::string rest;
  auto lines = splitLines(std::move(*text), rest);
  // Here the unfinished last line is shown too.
  if (!rest.empty()) lines.push_back(rest);
  // Only the last n lines are kept.
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return lines;
}

void WebApp::SetSessionTimes(SessionTimes t) {
  std::lock_guard lock(mu);
  // Read when a session starts, so new times take effect with the next game.
  times_ = t;
}

void WebApp::setBusyLabel(const std::string& label) {
  {
    std::lock_guard lock(mu);
    busyLabel = label;
  }
  changed();
}

Result<> WebApp::Launch(const std::string& join) {
  std::string host, name;
  int port = 0;
  {
    std::lock_guard lock(mu);
    if (running) return fail("Minecraft is already running");
  }
  // The join target is "popular:" plus an id from the popular list, "featured" for the configured
  // server, a saved server's id, or empty to start without joining.
  if (join.starts_with("popular:")) {
    auto p = popularByID(join.substr(8));
    auto addr = p ? ParseServerAddress(p->address) : fail("");
    if (!addr) return fail("that server isn't in the Popular list any more");
    std::tie(host, port) = *addr;
  } else if (join == "featured") {
    host = cfg_.serverHost;
    port = cfg_.serverPort;
  } else if (!join.empty()) {
    std::lock_guard lock(mu);
    auto it = std::ranges::find(settings.servers, join, &SavedServer::id);
    if (it == settings.servers.end()) return fail("that server isn't in your list any more");
    host = it->host;
    port = it->port;
  }
  {
    std::lock_guard lock(mu);
    name = settings.username;
  }
  // Checked before the task starts, so a bad name fails at once.
  if (!isPlayerName(name)) return fail("pick a username first: 3\u201316 letters, numbers or underscores");
  return runTask("Preparing", [this, name, host, port](std::stop_token stop) {
    return prepareAndStart(stop, name, host, port);
  });
}

Result<> WebApp::prepareAndStart(std::stop_token stop, const std::string& name, const std::string& host,
                                 int port) {
  // Java.
  JavaInfo j;
  std::string configured;
  {
    std::lock_guard lock(mu);
    j = java;
    configured = settings.javaPath;
  }
  // A remembered Java is used only when it is version 8; otherwise one is searched for, and only a
  // failed search that was not cancelled leads to installing one.
  if (j.Path.empty() || j.Major != 8) {
    auto found = FindJava8(root_, configured, javaSearchRoots(), kJavaProbeLimit, stop);
    if (found) {
      std::lock_guard lock(mu);
      java = j = *found;
      javaSeen = true;
    } else {
      if (found.error().is(ErrorKind::Canceled)) return fail(found.error());
      setBusyLabel("Installing Java");
      FY_CHECK(installJavaWork(stop));
      std::lock_guard lock(mu);
      j = java;
    }
  }

  // The client.
  bool isInstalled, isPrepared;
  {
    std::lock_guard lock(mu);
    isInstalled = installed;
    isPrepared = prepared;
  }
  // A missing client is installed; an installed one not checked since the last game has its files
  // checked.
  if (!isInstalled) {
    setBusyLabel("Installing");
    FY_CHECK(installClientWork(stop));
  } else if (!isPrepared) {
    setBusyLabel("Checking files");
    FY_CHECK(checkFilesWork(stop));
  }
  if (stop.stop_requested()) return fail(http::canceledError());

  setBusyLabel("Starting");
  if (auto r = copyLocalMods(inst_); !r) return fail("could not copy mods: " + r.error().text);
  if (auto r = enableRequiredModsStep(); !r) return fail("could not switch core mods on: " + r.error().text);
  applyOptiFine();
  // The skin file for the in-game mod and the settings sync join here with the wardrobe and the sync.
  setBusyLabel("Syncing settings");

  // Marks the game as starting; the guard below undoes that on every return until startedGame is
  // set.
  FY_CHECK(markStarting());
  // From here on a start that does not happen must not leave the game marked as starting.
  bool startedGame = false;
  struct ClearStarting {
    WebApp& a;
    bool& done;
    ~ClearStarting() {
      if (!done) a.clearStarting();
    }
  } guard{*this, startedGame};

  setBusyLabel("Starting");
  Settings s = settingsCopy();
  if (s.importResourcePacks)
    if (auto r = ImportResourcePacks(root_, stockFolders()); !r)
      return fail("could not copy resource packs: " + r.error().text);
  FY_CHECK(applySetup());
  s = settingsCopy(); // the setup may have changed the shader choice

  auto plan = BuildLaunch(inst_, j, s);
  if (!plan) {
    // A failed plan rechecks the install, so the next Play can install again when files are gone.
    bool now = Installed(inst_);
    std::lock_guard lock(mu);
    installed = now;
    return fail(plan.error());
  }
  if (!host.empty()) {
    // The server's SRV record may give another host and port; the lookup waits up to 3 s.
    auto [h, p] = resolveSRV(host, port, 3s, stop);
    *plan = plan->WithServer(h, p);
  }
  auto game = plan->Start();
  if (!game) return fail("could not start Java: " + game.error().text);
  setGamePriority(s.priority);

  // Shared by the session's watchers; stopping it ends the log and activity followers.
  auto session = std::make_shared<std::stop_source>();
  {
    std::lock_guard lock(mu);
    logPath = game->logPath.string();
    running = true;
    starting = false;
    started = std::chrono::system_clock::now();
    crash.reset();
    status = {"info", host.empty() ? "Starting Minecraft as " + name + "\u2026"
                                   : "Starting Minecraft as " + name + " and joining " + host + "\u2026"};
    session_ = session;
  }
  startedGame = true;
  // Clears the in-memory log and tells pages to clear theirs.
  appendLog({}, true);
  startSession(*game, name, session);
  hub_->SetPlaying(true);
  changed();
  return {};
}

void WebApp::startSession(const GameStart& game, const std::string& name,
                          std::shared_ptr<std::stop_source> session) {
  SessionTimes t;
  {
    std::lock_guard lock(mu);
    t = times_;
  }
  const auto startedAt = std::chrono::steady_clock::now();
  std::stop_token end = session->get_token();
  fs::path log = game.logPath;

  // Four watchers share the session: the log follower, the activity reader, the start detector and
  // the exit watcher; each also stops when the launcher quits.
  inBackground([this, log, end, t](std::stop_token quit) {
    LogFollower f(log, [this](std::vector<std::string> lines) { appendLog(lines, false); });
    EitherStop either(end, quit);
    while (sleepFor(either.token(), t.logTick))
      f.tick();
    if (!quit.stop_requested()) f.tick(); // the last output, read after the end
  });

  inBackground([this, end, t](std::stop_token quit) { watchActivity(end, quit, t.activityTick); });

  inBackground([this, log, end, t, name](std::stop_token quit) {
    // The game counts as started when its log prints "LWJGL Version"; with no such line within
    // startLimit the status is left as it was.
    bool found = waitForLog(log, "LWJGL Version", t.startLimit, t.logTick, quit);
    if (found) sleepFor(quit, t.afterStart);
    if (quit.stop_requested()) return;
    bool hide = false;
    {
      std::lock_guard lock(mu);
      // The running message and hiding the window apply only while this session is still going.
      bool live = running && !end.stop_requested();
      if (live && found) status = {"ok", "Minecraft is running as " + name + "."};
      hide = live && settings.closeOnLaunch;
    }
    changed();
    if (hide) window_.load()->Hide();
  });

  inBackground([this, exit = game.exit, session, startedAt, t](std::stop_token quit) {
    std::optional<int> code;
    bool stopped = false;
    // Polls the exit every 100 ms; on quit StopGame is called once, whatever it returns.
    while (!(code = exit->waitFor(100ms))) {
      // Quitting the launcher ends its game; the code still arrives once the game is gone.
      if (quit.stop_requested() && !stopped) stopped = StopGame() || true;
    }
    // The grace before ending the session gives the log follower time to read the last output.
    if (!quit.stop_requested()) sleepFor(quit, t.exitGrace);
    session->request_stop();
    std::string log;
    std::chrono::system_clock::time_point at;
    {
      std::lock_guard lock(mu);
      running = false;
      prepared = false;
      log = logPath;
      at = started;
      // Only this session's own source is cleared, never one a later Play has set.
      if (session_ == session) session_.reset();
    }
    // On quit the window, Hub and status are left alone.
    if (quit.stop_requested()) return;
    applyOptiFine();
    window_.load()->Show();
    hub_->SetPlaying(false);
    // The settings sync for "exit" joins here with the sync.
    if (auto report = ReadCrash(root_, log, at)) {
      recordCrash(std::move(*report));
      return;
    }
    // A crash report wins over the exit code; otherwise a nonzero code within earlyExit of the
    // start reads as a crash while starting.
    bool early = std::chrono::steady_clock::now() - startedAt < t.earlyExit;
    if (*code != 0)
      setStatus("err", early ? "Minecraft crashed while starting (code " + std::to_string(*code) +
                                   "). Open Game output for details."
                             : "Minecraft exited with code " + std::to_string(*code) +
                                   ". Open Game output for details.");
    else
      setStatus("info", "Game closed. Ready.");
  });
}

void WebApp::importPacksAtStart() {
  auto r = ImportResourcePacks(root_, stockFolders());
  // Nothing is said when the import fails or copies nothing.
  if (!r || r->copied.empty()) return;
  std::string text =
      "Copied " + std::to_string(r->copied.size()) + " resource pack(s) from your Minecraft folder";
  if (!r->enabled.empty())
    text += " and switched on the " + std::to_string(r->enabled.size()) + " you were using";
  toast("ok", text + ".");
}

Result<> WebApp::checkFilesWork(std::stop_token stop) {
  PackResult r = FY_TRY(prepareFiles(stop));
  {
    std::lock_guard lock(mu);
    // Marked prepared only when the check succeeded; a game exit clears it again.
    prepared = true;
  }
  if (r.Updated)
    setStatus("ok", "Client updated to " + r.Version + ".");
  else if (r.Repaired)
    setStatus("ok", "Restored client files that were missing or changed.");
  return {};
}

void WebApp::watchActivity(std::stop_token end, std::stop_token quit, std::chrono::milliseconds tick) {
  const fs::path file = root_ / "ferrowynd" / "presence.json";
  std::error_code ec;
  // A presence file left from an earlier game is removed so it is not reported.
  fs::remove(file, ec);
  // Not `{}`: the file clock's zero lies in the future here, and every real time would count as older.
  auto last = fs::file_time_type::min();
  EitherStop either(end, quit);
  while (sleepFor(either.token(), tick)) {
    struct stat st {};
    // Only a regular file of at most 4096 bytes is read; the size is checked again after reading,
    // since the file may grow in between.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kPresenceLimit) continue;
    auto mtime = fs::last_write_time(file, ec);
    if (ec || mtime <= last) continue;
    auto text = readFile(file);
    if (!text || text->size() > static_cast<size_t>(kPresenceLimit)) continue;
    // The time is taken before decoding, so a broken file is not decoded again until it changes.
    last = mtime;
    Presence p;
    if (!json::decodeOver(*text, p)) continue;
    hub_->SetActivity(activityText(p, cfg_.serverHost, cfg_.serverPort));
  }
  // A session that ends while the launcher keeps running clears the activity.
  if (!quit.stop_requested()) hub_->SetActivity("");
}

std::vector<std::string> WebApp::memoryLogTail(size_t n) {
  std::lock_guard lock(logMu);
  size_t from = logLines.size() > n ? logLines.size() - n : 0;
  return {logLines.begin() + static_cast<std::ptrdiff_t>(from), logLines.end()};
}

std::vector<std::string> WebApp::logTail(size_t n) {
  // Falls back to the log file only while memory holds no lines, using the default path when no
  // game has started.
  if (auto lines = memoryLogTail(n); !lines.empty()) return lines;
  std::string path;
  {
    std::lock_guard lock(mu);
    path = logPath;
  }
  return lastLinesOfFile(path.empty() ? root_ / "logs" / "launcher-game.log" : fs::path(path), n);
}

void WebApp::appendLog(const std::vector<std::string>& lines, bool reset) {
  {
    std::lock_guard lock(logMu);
    if (reset) logLines.clear();
    for (const auto& l : lines)
      logLines.push_back(l);
    // At most 800 lines stay, the oldest going first.
    while (logLines.size() > kLogKept)
      logLines.pop_front();
  }
  json::OJson e = json::OJson::object();
  // The event carries only the new lines, plus reset when the page must clear its view first.
  e["lines"] = lines;
  if (reset) e["reset"] = true;
  events_.Publish("log", e);
}

} // namespace fy
