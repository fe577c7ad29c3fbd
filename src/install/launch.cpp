/*
 * Turns an installed client, a Java runtime and the player's settings into a LaunchPlan, then runs
 * that plan as a tied child process whose output goes to a log. BuildLaunch reads the game's
 * version document and, unless the setup is "vanilla", the loader's. It builds a de-duplicated
 * class path and fills the argument template. Start truncates the log, writes the redacted command
 * line and spawns the game; a detached waiter thread hands the exit code to an ExitChannel. The
 * running game sits in one mutex-guarded slot that StopGame, gameRunning and setGamePriority read
 * and that the waiter clears before reaping.
 */
#include "install/launch.h"

#include "install/client.h"
#include "install/launchargs.h"
#include "platform/tied.h"
#include "util/files.h"
#include "util/text.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

// gameEnvironment copies the launcher's own variables from here.
extern char** environ;

namespace fy {

namespace fs = std::filesystem;

namespace {

// Searched for in the loader's template; kFMLTweaker is appended only when it is absent, and its
// leading blank keeps it a separate pair of tokens.
constexpr std::string_view kForgeTweak = "--tweakClass";
constexpr const char* kFMLTweaker = " --tweakClass net.minecraftforge.fml.common.launcher.FMLTweaker";

// True when any byte is 0x80 or above, so a UTF-8 letter such as é in the folder name switches
// shortening on.
bool hasNonASCII(std::string_view s) {
  return std::ranges::any_of(s, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Paths handed to the game: relative to the game folder when its path is not plain ASCII (the old game
// mangles such paths), which the game's working folder makes resolve.
struct Shortener {
  fs::path root;
  bool on = false;
  // With shortening off, or when p lies outside root, the path comes back unchanged. Example: root
  // /home/José/game and p /home/José/game/versions/1.8.9/natives give versions/1.8.9/natives,
  // while /opt/jre/lib would need ../ steps and stays absolute.
  std::string operator()(const fs::path& p) const {
    if (!on) return p.string();
    fs::path rel = p.lexically_normal().lexically_relative(root.lexically_normal());
    std::string r = rel.string();
    if (rel.empty() || r == ".." || r.starts_with("../")) return p.string();
    return r;
  }
};

// Reads at most Installer::kMaxJSON bytes and decodes them over a default versionJSON; a read or
// decode failure becomes this result's error.
Result<versionJSON> readVersion(const fs::path& path) {
  auto bytes = FY_TRY(readFile(path, Installer::kMaxJSON));
  versionJSON v;
  FY_CHECK(json::decodeOver(bytes, v));
  return v;
}

// The current game: one at a time, cleared by its waiter before it is reaped, so its pid is never reused
// while recorded here.
std::mutex gameMu;
// Set by Start after spawning and reset by the waiter thread; every read and write of it here
// happens under gameMu.
std::optional<TiedProcess> currentGame;

} // namespace

// Only the first code is kept; a later send returns without notifying. The notify runs after the
// lock is released, so woken waiters do not block on it.
void ExitChannel::send(int code) {
  {
    std::lock_guard lock(mu_);
    if (code_) return;
    code_ = code;
  }
  cv_.notify_all();
}
// The predicate also covers a send that happened before the wait began.
int ExitChannel::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return code_.has_value(); });
  return *code_;
}
// Returns the code if it arrives within limit, otherwise nullopt; the result is read under the
// lock after the wait.
std::optional<int> ExitChannel::waitFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, limit, [this] { return code_.has_value(); });
  return code_;
}

// Copies the plan and appends the server flags after the game arguments; this plan is unchanged,
// and -Dferrowynd.server keeps the value BuildLaunch gave it.
LaunchPlan LaunchPlan::WithServer(const std::string& host, int port) const {
  LaunchPlan p = *this;
  p.Args.insert(p.Args.end(), {"--server", host, "--port", std::to_string(port)});
  return p;
}

// Example: {"-Xmx1M","-cp","a.jar:b.jar:c.jar","Main"} gives "-Xmx1M -cp <classpath: 3 entries>
// Main". Only the argument right after "-cp" is counted; a trailing "-cp" prints as is.
std::string redactArgs(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    if (i > 0 && args[i - 1] == "-cp")
      out += "<classpath: " + std::to_string(split(args[i], ':').size()) + " entries>";
    else
      out += args[i];
  }
  return out;
}

std::vector<std::string> gameEnvironment(const EnvPairs& gpuEnv) {
  std::vector<std::string> env;
  bool chosen = false;
  for (char** e = environ; e && *e; ++e) {
    env.emplace_back(*e);
    // The prefix includes "=", so a name is not matched by a longer one that starts with it. If
    // any one of gpuEnv's names is already set, none of them is added.
    for (const auto& [k, v] : gpuEnv)
      chosen = chosen || env.back().starts_with(k + "=");
  }
  // The player's own choice of card wins over the system's suggestion.
  if (!chosen)
    for (const auto& [k, v] : gpuEnv)
      env.push_back(k + "=" + v);
  return env;
}

// Checks run in order and the first failure returns: game folders, player name, Java binary, the
// game's document, then the loader's. A failure to apply the performance defaults is only logged.
Result<LaunchPlan> BuildLaunch(const Installer& in, const JavaInfo& java, const Settings& s) {
  const Config& c = in.cfg;
  if (auto r = EnsureGameDirs(in); !r) return fail(wrap("could not prepare the game folder", r.error()));
  if (auto r = ApplyPerformanceDefaults(in); !r) in.log("performance defaults: " + r.error().text);
  // in.gpuEnvironment is optional; without it the environment is the launcher's own.
  std::vector<std::string> env = gameEnvironment(in.gpuEnvironment ? in.gpuEnvironment() : EnvPairs{});
  if (!isPlayerName(s.username)) return fail("invalid username " + quote(s.username));
  if (!isJavaBinary(java.Path)) return fail(java.Path + " is not a Java executable");

  auto game = readVersion(vanillaJSONPath(in));
  if (!game) return fail("client is not installed (" + game.error().text + ")");
  // Any setup other than "vanilla", including an empty one, launches through the loader and needs
  // its document.
  const bool plain = s.setup == "vanilla";
  versionJSON forge;
  if (!plain) {
    auto f = readVersion(forgeJSONPath(in));
    if (!f) return fail("Forge is not installed (" + f.error().text + ")");
    forge = std::move(*f);
  }

  Shortener shorten{in.root, hasNonASCII(in.root.string())};
  std::vector<std::string> classPath;
  std::set<std::string> seen;
  // Entries with the same non-empty key are added once and the first wins, so libraries added
  // earlier shut out later ones with the same key. An empty key is never de-duplicated.
  auto add = [&](const fs::path& p, const std::string& key) {
    if (!key.empty() && !seen.insert(key).second) return;
    classPath.push_back(shorten(p));
  };
  if (!plain) {
    // The loader's jar always leads the class path; its own entry in the loader's library list is
    // skipped below.
    add(forgeJar(in), "net.minecraftforge:forge");
    for (const auto& lib : forge.Libraries) {
      if (lib.name.starts_with("net.minecraftforge:forge:")) continue;
      // Only an explicit clientreq of false drops a library; an absent flag counts as needed.
      if (lib.clientreq && !*lib.clientreq) continue;
      add(FY_TRY(libPath(in, mavenPath(lib.name), "library " + lib.name)), libKey(lib.name));
    }
  }
  for (const auto& lib : game->Libraries) {
    // Game libraries are skipped when not allowed on in.os or when they have no artifact download;
    // an error from libPath ends the whole build.
    if (!libraryAllowed(lib, in.os) || !lib.downloads.artifact_) continue;
    add(FY_TRY(libPath(in, lib.downloads.artifact_->path, "library " + lib.name)), libKey(lib.name));
  }
  // The client jar goes last and bypasses the de-duplication.
  classPath.push_back(shorten(clientJar(in)));

  std::string mainClass, tmpl;
  if (plain) {
    mainClass = game->MainClass.empty() ? "net.minecraft.client.main.Main" : game->MainClass;
    tmpl = trimSpace(game->MinecraftArguments).empty() ? kDefaultGameArguments : game->MinecraftArguments;
  } else {
    // The loader's template wins, falling back to the game's when empty; the tweaker pair is then
    // appended unless some --tweakClass is already there.
    tmpl = forge.MinecraftArguments.empty() ? game->MinecraftArguments : forge.MinecraftArguments;
    if (tmpl.find(kForgeTweak) == std::string::npos) tmpl += kFMLTweaker;
    mainClass = forge.MainClass.empty() ? "net.minecraft.launchwrapper.Launch" : forge.MainClass;
  }

  // With shortening on the folder is passed as ".", because Start runs the game with the game
  // folder as its working directory.
  const std::string gameDir = shorten.on ? "." : in.root.string();
  const std::string assets = shorten(in.root / "assets");
  const std::map<std::string, std::string> values = {
      {"${auth_player_name}", s.username},
      {"${version_name}", plain ? c.minecraftVersion : c.forgeVersion + "-forge"},
      {"${game_directory}", gameDir},
      {"${assets_root}", assets},
      {"${game_assets}", assets},
      {"${assets_index_name}", game->AssetIndex.id},
      {"${auth_uuid}", OfflineUUID(s.username)},
      {"${auth_access_token}", "0"},
      {"${auth_session}", "0"},
      {"${user_properties}", "{}"},
      {"${user_type}", "legacy"},
      {"${version_type}", "release"},
  };
  std::vector<std::string> gameArgs;
  // A token is replaced only when it is exactly one of the keys above; anything else, including
  // unknown ${...} tokens, passes through as written.
  for (auto tok : fields(tmpl)) {
    auto it = values.find(std::string(tok));
    gameArgs.push_back(it == values.end() ? std::string(tok) : it->second);
  }
  if (s.fullscreen) {
    gameArgs.push_back("--fullscreen");
  } else {
    // Either side below the minimum replaces both: 800x400 and 639x720 give 1280x720, while
    // 1920x1080 is kept.
    bool small = s.width < 640 || s.height < 480;
    gameArgs.insert(gameArgs.end(), {"--width", std::to_string(small ? 1280 : s.width), "--height",
                                     std::to_string(small ? 720 : s.height)});
  }
  // A refused extra argument fails the build here, before the command line is assembled.
  auto extra = FY_TRY(ParseJVMArgs(s.jvmArgs));

  // Initial and maximum heap are both maxRamMB, e.g. 2048 gives -Xmx2048M and -Xms2048M. The
  // server property comes from the config, not from WithServer.
  std::vector<std::string> args = {
      "-Xmx" + std::to_string(s.maxRamMB) + "M",
      "-Xms" + std::to_string(s.maxRamMB) + "M",
      "-XX:+UseG1GC",
      "-XX:+UnlockExperimentalVMOptions",
      "-XX:G1NewSizePercent=20",
      "-XX:G1ReservePercent=20",
      "-XX:MaxGCPauseMillis=50",
      "-XX:G1HeapRegionSize=32M",
      "-XX:+ParallelRefProcEnabled",
      "-XX:+DisableExplicitGC",
      "-Djava.net.preferIPv4Stack=true",
      "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump",
      "-Djava.library.path=" + shorten(nativesDir(in)),
      "-Dfml.ignoreInvalidMinecraftCertificates=true",
      "-Dfml.ignorePatchDiscrepancies=true",
      "-Dferrowynd.server=" + c.serverHost + ":" + std::to_string(c.serverPort),
      "-Dminecraft.launcher.brand=" + c.name,
      "-Dminecraft.launcher.version=2.0.0",
  };
  // Zero or a negative cpuCores leaves the JVM to count processors itself.
  if (s.cpuCores > 0) args.push_back("-XX:ActiveProcessorCount=" + std::to_string(s.cpuCores));
  // The game's own logging configuration, before anything the player adds.
  if (auto logging = loggingConfigPath(in, *game); logging && !logging->empty()) {
    std::error_code ec;
    const std::string& arg = game->Logging.client->argument;
    // Added only when the configuration file exists and the argument template has a ${path} to
    // replace.
    if (fs::is_regular_file(*logging, ec) && arg.find("${path}") != std::string::npos)
      args.push_back(replaceAll(arg, "${path}", shorten(*logging)));
  }
  // Player extras sit after the launcher's own flags and right before -cp.
  std::ranges::move(extra, std::back_inserter(args));
  std::string cp;
  for (const auto& e : classPath)
    cp += (cp.empty() ? "" : ":") + e;
  // The class path is always the argument after "-cp", which redactArgs and the tests rely on.
  args.insert(args.end(), {"-cp", cp, mainClass});
  std::ranges::move(gameArgs, std::back_inserter(args));
  return LaunchPlan{java.Path, std::move(args), in.root.string(), std::move(env)};
}

Result<GameStart> LaunchPlan::Start() const {
  fs::path logs = fs::path(Dir) / "logs";
  (void)makeDirs(logs, 0755);
  fs::path logPath = logs / "launcher-game.log";
  // O_CLOEXEC keeps the descriptor out of other children; spawnTied is handed it explicitly for
  // the game's output.
  int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(sysError("open", logPath, errno));
  std::string head = "> " + Java + " " + redactArgs(Args) + "\n\n";
  if (auto w = writeAll(fd, head, logPath); !w) {
    ::close(fd);
    return fail(w.error());
  }
  std::vector<std::string> argv = {Java};
  argv.insert(argv.end(), Args.begin(), Args.end());
  // An empty Env means the launcher's own environment without graphics-card variables.
  auto proc = spawnTied(Java, argv, Env.empty() ? gameEnvironment({}) : Env, Dir, fd);
  if (!proc) {
    ::close(fd);
    return fail(proc.error());
  }
  {
    std::lock_guard lock(gameMu);
    // Recorded before Start returns, so StopGame can reach the game at once.
    currentGame = *proc;
  }
  auto channel = std::make_shared<ExitChannel>();
  // The detached waiter holds copies of the process and the descriptor and keeps the channel
  // alive; after the game ends it clears the slot, reaps, closes the log and sends the code.
  std::thread([p = *proc, fd, channel]() mutable {
    int code = waitTied(p);
    {
      // Forgotten before it is reaped: nothing can act on a reused pid.
      std::lock_guard lock(gameMu);
      currentGame.reset();
    }
    reapTied(p);
    ::close(fd);
    channel->send(code);
  }).detach();
  return GameStart{channel, logPath};
}

// False when no game is recorded or killTied reports failure; the end itself arrives through the
// game's ExitChannel.
bool StopGame() {
  std::lock_guard lock(gameMu);
  return currentGame && killTied(*currentGame);
}

bool gameRunning() {
  std::lock_guard lock(gameMu);
  return currentGame.has_value();
}

void setGamePriority(const std::string& priority) {
  // "high" maps to -10 and "above" to -5; anything else leaves the priority alone.
  int nice = priority == "high" ? -10 : priority == "above" ? -5 : 0;
  if (nice == 0) return;
  std::lock_guard lock(gameMu);
  // Refused without the right to raise priority: the game runs at the normal one.
  if (currentGame) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(currentGame->pid), nice);
}

// Runs once per game folder; the marker is written only after options.txt, so a failed write is
// retried on the next launch.
Result<> ApplyPerformanceDefaults(const Installer& in) {
  const fs::path marker = in.root / "config" / "launcher-perf-v1";
  std::error_code ec;
  if (fs::exists(marker, ec)) return {};
  const fs::path options = in.root / "options.txt";
  std::string text;
  // A missing options.txt counts as empty; any other read error, including one from the 16 MiB
  // (16u << 20) limit, fails.
  if (auto r = readFile(options, 16u << 20); r)
    text = std::move(*r);
  else if (!r.error().is(ErrorKind::NotFound))
    return fail(r.error());
  // CRLF becomes LF and trailing newlines are dropped, so the rewrite has LF endings and exactly
  // one final newline.
  text = replaceAll(text, "\r\n", "\n");
  while (text.ends_with('\n'))
    text.pop_back();
  std::vector<std::string> lines = text.empty() ? std::vector<std::string>{} : split(text, '\n');
  // Every line starting with key: gets the value; absent keys are appended in this order. Example:
  // lang, maxFps:60, enableVsync:true becomes lang, maxFps:260, enableVsync:false, useVbo:true,
  // fboEnable:true.
  for (const auto& [key, value] : std::initializer_list<std::pair<std::string, std::string>>{
           {"useVbo", "true"}, {"fboEnable", "true"}, {"enableVsync", "false"}, {"maxFps", "260"}}) {
    bool found = false;
    for (auto& l : lines)
      if (l.starts_with(key + ":")) {
        l = key + ":" + value;
        found = true;
      }
    if (!found) lines.push_back(key + ":" + value);
  }
  std::string out;
  for (const auto& l : lines)
    out += l + "\n";
  FY_CHECK(writeFile(options, out));
  FY_CHECK(makeDirs(marker.parent_path(), 0755));
  return writeFile(marker, kPerfMarkerText);
}

} // namespace fy
