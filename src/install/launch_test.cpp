// The game's command line from a client installed out of the test world, and the game process: its log,
// its descriptors, its end with the launcher's, and stopping it.
#include "install/client.h"
#include "install/launch.h"
#include "install/launchargs.h"
#include "install/world_testing.h"

#include "platform/tied.h"
#include "startup/endpoints.h"
#include "util/files.h"
#include "util/text.h"

#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

namespace fy {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder and the test world's endpoints; TearDown restores the defaults so
// later suites are unaffected.
struct LaunchWorld : testing::WorldSuite {
  testing::TempDir dir;
  Config cfg;
  Settings s;
  JavaInfo java;

  void SetUp() override {
    WorldSuite::SetUp();
    // Stops when the world failed to start, leaving the configuration unset.
    if (HasFatalFailure()) return;
    setEndpoints(endpoints);
    // The server is given fixed values that the tests expect back in -Dferrowynd.server.
    cfg.forgeUniversalUrl = endpoints["forgeMaven"] + "/net/minecraftforge/forge/1.8.9-11.15.1.2318-1.8.9/"
                                                      "forge-1.8.9-11.15.1.2318-1.8.9-universal.jar";
    cfg.javaDownloadUrl =
        endpoints["adoptium"] + "/v3/binary/latest/8/ga/linux/x64/jre/hotspot/normal/eclipse";
    cfg.serverHost = "play.example.net";
    cfg.serverPort = 25565;
    s.username = "Steve";
    s.maxRamMB = 2048;
    // Clears the world's record of the last game run so each test sees only its own.
    world->control("DELETE", "/_world/game");
  }
  void TearDown() override { setEndpoints(defaultEndpoints()); }
  // A client and a runtime installed under `root` (the game folder).
  Installer install(const fs::path& root) {
    // Steps are checked with EXPECT, so the installer is returned even when one fails; java is
    // filled in only when the runtime install worked.
    Installer in = NewInstaller(root, cfg);
    in.exeDir = dir / "launcher";
    auto r = InstallClient(in, {});
    EXPECT_TRUE(r) << r.error().text;
    auto j = InstallJava(in, {});
    EXPECT_TRUE(j) << j.error().text;
    if (j) java = *j;
    return in;
  }
};

// The arguments after `flag` (the one that follows it).
std::string after(const std::vector<std::string>& args, const std::string& flag) {
  auto it = std::find(args.begin(), args.end(), flag);
  return it == args.end() || it + 1 == args.end() ? "<none>" : *(it + 1);
}

// Loader setup in an ASCII folder: every path stays absolute and the arguments up to -cp match
// exactly.
TEST_F(LaunchWorld, TheCommandLineInOrder) {
  Installer in = install(dir / "game");
  ASSERT_TRUE(java.Major == 8);
  const std::string root = (dir / "game").string();
  auto plan = BuildLaunch(in, java, s);
  ASSERT_TRUE(plan) << plan.error().text;
  EXPECT_EQ(plan->Java, java.Path);
  EXPECT_EQ(plan->Dir, root);
  const auto& a = plan->Args;
  // The logging option comes after the fixed flags and, with no extras set, directly before -cp.
  std::vector<std::string> head = {
      "-Xmx2048M",
      "-Xms2048M",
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
      "-Djava.library.path=" + root + "/versions/1.8.9/natives",
      "-Dfml.ignoreInvalidMinecraftCertificates=true",
      "-Dfml.ignorePatchDiscrepancies=true",
      "-Dferrowynd.server=play.example.net:25565",
      "-Dminecraft.launcher.brand=Ferrowynd",
      "-Dminecraft.launcher.version=2.0.0",
      "-Dlog4j.configurationFile=" + root + "/assets/log_configs/client-1.7.xml",
      "-cp",
  };
  ASSERT_GT(a.size(), head.size());
  // head ends with "-cp", so a[head.size()] is the class path.
  EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + static_cast<long>(head.size())), head);
  EXPECT_TRUE(fs::is_regular_file(root + "/assets/log_configs/client-1.7.xml"));

  // The class path: the loader first, its client libraries, the game's libraries for this system that the
  // loader did not supply already, the game last.
  auto cp = split(a[head.size()], ':');
  EXPECT_EQ(cp.front(), forgeJar(in).string());
  EXPECT_EQ(cp.back(), clientJar(in).string());
  std::set<std::string> keys;
  // Every entry must exist, and its libraries-relative folder two levels up, the library without
  // version folder and file, must be unique, which checks the key-based de-duplication.
  for (const auto& e : cp) {
    EXPECT_TRUE(fs::is_regular_file(e)) << e;
    std::string rel =
        fs::path(e).lexically_relative(root + "/libraries").parent_path().parent_path().string();
    EXPECT_TRUE(keys.insert(rel).second) << "twice: " << rel;
  }
  // True when any class path entry contains the given piece.
  auto has = [&](std::string_view part) {
    return std::ranges::any_of(cp, [&](const std::string& e) { return e.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(has("/lwjgl-2.9.4-nightly-20150209.jar"));
  EXPECT_FALSE(has("2.9.2-nightly")); // the osx-only build
  EXPECT_FALSE(has("/jline-"));       // the loader's server-only library
  EXPECT_FALSE(has("natives"));       // natives are unpacked, not on the class path
  EXPECT_TRUE(has("/launchwrapper-1.12.jar"));

  // tail starts after the class path value, at the main class.
  std::vector<std::string> tail(a.begin() + static_cast<long>(head.size()) + 1, a.end());
  // The tweaker pair follows the template's arguments, and the size settings left at their
  // defaults come out as 1280x720.
  std::vector<std::string> want = {"net.minecraft.launchwrapper.Launch",
                                   "--username",
                                   "Steve",
                                   "--version",
                                   "1.8.9-11.15.1.2318-1.8.9-forge",
                                   "--gameDir",
                                   root,
                                   "--assetsDir",
                                   root + "/assets",
                                   "--assetIndex",
                                   "1.8",
                                   "--uuid",
                                   "5627dd98e6be3c21b8a8e92344183641",
                                   "--accessToken",
                                   "0",
                                   "--userProperties",
                                   "{}",
                                   "--userType",
                                   "legacy",
                                   "--tweakClass",
                                   "net.minecraftforge.fml.common.launcher.FMLTweaker",
                                   "--width",
                                   "1280",
                                   "--height",
                                   "720"};
  EXPECT_EQ(tail, want);

  // The plan, run on a real JVM: it started the main class with exactly these game arguments and the class
  // path and properties of the plan, in the game folder; the log begins with the command line, the class
  // path counted, and the game's output follows.
  auto withServer = plan->WithServer("mc.example.org", 25570);
  auto started = withServer.Start();
  ASSERT_TRUE(started) << started.error().text;
  // The run must end with code 0 within 60 seconds.
  EXPECT_EQ(started->exit->waitFor(std::chrono::seconds(60)), std::optional<int>(0));
  auto run = world->control("GET", "/_world/game")["lastRun"];
  ASSERT_TRUE(run.is_object()) << run.dump();
  std::vector<std::string> ranArgs;
  for (const auto& x : run["args"])
    ranArgs.push_back(x);
  // The JVM sees only the arguments after the main class, so the expectation drops the class and
  // adds the server flags.
  want.erase(want.begin()); // the main class
  want.insert(want.end(), {"--server", "mc.example.org", "--port", "25570"});
  if (!run.contains("properties")) {
    // The world without a JDK records the whole command line instead.
    EXPECT_EQ(ranArgs, withServer.Args);
  } else {
    EXPECT_EQ(ranArgs, want);
    EXPECT_EQ(run["main"], "net.minecraft.launchwrapper.Launch");
    EXPECT_EQ(run["cwd"], root);
    const auto& props = run["properties"];
    // java.class.path must equal the plan's -cp value exactly.
    EXPECT_EQ(props["java.class.path"], a[head.size()]);
    EXPECT_EQ(props["java.library.path"], root + "/versions/1.8.9/natives");
    // The configured server, not the one given to WithServer.
    EXPECT_EQ(props["ferrowynd.server"], "play.example.net:25565");
    EXPECT_EQ(props["log4j.configurationFile"], root + "/assets/log_configs/client-1.7.xml");
  }
  auto log = readFile(started->logPath);
  ASSERT_TRUE(log);
  // The first log line is the command as Start wrote it, with the class path reduced to its entry
  // count.
  std::string first = log->substr(0, log->find('\n'));
  EXPECT_EQ(first, "> " + java.Path + " " + redactArgs(withServer.Args));
  EXPECT_NE(first.find("-cp <classpath: " + std::to_string(cp.size()) + " entries> "), std::string::npos);
  // A blank line follows, then at least some game output.
  EXPECT_EQ(log->substr(first.size(), 2), "\n\n");
  EXPECT_GT(log->size(), first.size() + 2) << "the game's output follows the command line";
}

// Vanilla setup in a folder with é in its path: shortening on, fullscreen, player extras and a
// processor count.
TEST_F(LaunchWorld, SetupsWindowSizesAndFolders) {
  Installer in = install(dir / "Jos\u00e9" / "game");
  s.setup = "vanilla";
  s.fullscreen = true;
  s.jvmArgs = "-Xss2M -XX:+AlwaysPreTouch -Dfoo.bar=1";
  s.cpuCores = 2;
  auto plan = BuildLaunch(in, java, s);
  ASSERT_TRUE(plan) << plan.error().text;
  const auto& a = plan->Args;
  // A game folder with letters beyond ASCII: every path the game gets is relative to it.
  EXPECT_NE(std::ranges::find(a, "-Djava.library.path=versions/1.8.9/natives"), a.end());
  EXPECT_NE(std::ranges::find(a, "-Dlog4j.configurationFile=assets/log_configs/client-1.7.xml"), a.end());
  // The working folder is the game folder, so it is passed as ".".
  EXPECT_EQ(after(a, "--gameDir"), ".");
  EXPECT_EQ(after(a, "--assetsDir"), "assets");
  for (const auto& e : split(after(a, "-cp"), ':'))
    EXPECT_FALSE(e.starts_with("/")) << e;
  // Plain game: its own main class, no loader, no tweaker; extras after the system's flags, before -cp.
  EXPECT_EQ(after(a, "-cp").find("forge"), std::string::npos);
  EXPECT_EQ(std::ranges::find(a, "--tweakClass"), a.end());
  // The argument after the class path is the main class.
  EXPECT_EQ(after(a, after(a, "-cp")), "net.minecraft.client.main.Main");
  EXPECT_EQ(after(a, "--version"), "1.8.9");
  // Fullscreen replaces the size flags, which leaves it as the last argument.
  EXPECT_EQ(a.back(), "--fullscreen");
  EXPECT_EQ(std::ranges::find(a, "--width"), a.end());
  auto at = [&](const std::string& v) { return std::ranges::find(a, v) - a.begin(); };
  // The processor count and logging option precede the player's extras, the extras stay together
  // in their order, and the last one sits right before -cp.
  EXPECT_LT(at("-XX:ActiveProcessorCount=2"), at("-Xss2M"));
  EXPECT_LT(at("-Dlog4j.configurationFile=assets/log_configs/client-1.7.xml"), at("-Xss2M"));
  EXPECT_EQ(at("-Xss2M") + 1, at("-XX:+AlwaysPreTouch"));
  EXPECT_EQ(at("-Dfoo.bar=1") + 1, at("-cp"));
  // The relative paths resolve from the game's working folder.
  auto started = plan->Start();
  ASSERT_TRUE(started) << started.error().text;
  EXPECT_EQ(started->exit->waitFor(std::chrono::seconds(20)), std::optional<int>(0));
  // The recorded working folder is the absolute non-ASCII game folder.
  EXPECT_EQ(world->control("GET", "/_world/game")["lastRun"]["cwd"], (dir / "Jos\u00e9" / "game").string());

  struct Size {
    int w, h;
    std::string wantW, wantH;
  } sizes[] = {{800, 400, "1280", "720"}, {1920, 1080, "1920", "1080"}, {639, 720, "1280", "720"}};
  s.fullscreen = false;
  s.jvmArgs.clear();
  for (const auto& z : sizes) {
    s.width = z.w;
    s.height = z.h;
    auto p = BuildLaunch(in, java, s);
    ASSERT_TRUE(p);
    EXPECT_EQ(after(p->Args, "--width"), z.wantW) << z.w << "x" << z.h;
    EXPECT_EQ(after(p->Args, "--height"), z.wantH) << z.w << "x" << z.h;
  }
}

TEST_F(LaunchWorld, Refusals) {
  // bare has no client installed, so each case fails at the first check it breaks, at the latest
  // when the game's document is read.
  Installer bare = NewInstaller(dir / "empty", cfg);
  java.Path = "/usr/bin/java";
  // error is matched as a prefix. The refused argument case still fails on the missing client,
  // because the game's document is read before the JVM arguments are parsed.
  struct Case {
    const char* name;
    std::string username, javaPath, jvmArgs, setup, error;
  } cases[] = {
      {"name too short", "ab", "/usr/bin/java", "", "", "invalid username \"ab\""},
      {"not a java", "Steve", "/usr/bin/python3", "", "", "/usr/bin/python3 is not a Java executable"},
      {"not installed", "Steve", "/usr/bin/java", "", "vanilla", "client is not installed (open "},
      {"refused argument", "Steve", "/usr/bin/java", "-Dferrowynd.server=x", "", "client is not installed"},
  };
  for (const auto& c : cases) {
    s.username = c.username;
    java.Path = c.javaPath;
    s.jvmArgs = c.jvmArgs;
    s.setup = c.setup;
    auto p = BuildLaunch(bare, java, s);
    ASSERT_FALSE(p) << c.name;
    EXPECT_TRUE(p.error().text.starts_with(c.error)) << c.name << ": " << p.error().text;
  }
  // With the game installed but the loader's document gone, and with a refused extra argument.
  Installer in = install(dir / "game");
  s.username = "Steve";
  // An empty setup goes through the loader.
  s.setup.clear();
  // With the game installed the same argument reaches ParseJVMArgs, whose message is matched in
  // full.
  s.jvmArgs = "-Dferrowynd.server=x";
  auto refused = BuildLaunch(in, java, s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().text,
      "Java argument \"-Dferrowynd.server=x\" isn't allowed. Use memory (-Xmx\u2026), -XX: tuning flags or "
      "-Dname=value");
  s.jvmArgs.clear();
  // Without the loader's document the build fails at reading it.
  fs::remove(forgeJSONPath(in));
  auto noForge = BuildLaunch(in, java, s);
  ASSERT_FALSE(noForge);
  EXPECT_TRUE(noForge.error().text.starts_with("Forge is not installed (open ")) << noForge.error().text;
}

// ---- the game process ----

bool alive(pid_t pid) {
  // The state letter sits two characters after the last ')', since the command name in parentheses
  // may hold spaces or ')'. A zombie, 'Z', counts as not alive, as does a missing entry.
  auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  auto close = stat->rfind(')');
  return close != std::string::npos && stat->size() > close + 2 && (*stat)[close + 2] != 'Z';
}

// A descriptor the launcher holds open without O_CLOEXEC must not reach the game, and stopping
// must work exactly once.
TEST(GameProcess, InheritsNothingAndStopsOnce) {
  testing::TempDir dir;
  // Descriptors the launcher holds open (a socket, a lock, a log) must not reach the game.
  int leak = ::open((dir / "held").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(leak, 0);
  // The shell lists its descriptors into fds.txt in its working folder, writes one line to the log
  // and becomes sleep 30, so it runs until stopped.
  LaunchPlan plan{
      "/bin/sh", {"-c", "ls /proc/self/fd > fds.txt; echo started; exec sleep 30"}, dir.path().string(), {}};
  auto started = plan.Start();
  ASSERT_TRUE(started) << started.error().text;
  // Waits up to 2 seconds (200 times 10 ms) for the file, then 50 ms more for the shell to finish
  // it and for the echo to reach the log.
  for (int i = 0; i < 200 && !fs::exists(dir / "fds.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto fds = split(std::string(trimSpace(*readFile(dir / "fds.txt"))), '\n');
  // 0, 1 and 2, plus the one `ls` opened to list them.
  EXPECT_EQ(fds.size(), 4u) << *readFile(dir / "fds.txt");
  EXPECT_TRUE(gameRunning());
  // The game still runs, so no code arrives within 100 ms.
  EXPECT_FALSE(started->exit->waitFor(std::chrono::milliseconds(100)));

  // Without privilege the raise is refused silently; the stop below must work either way.
  setGamePriority("above");
  EXPECT_TRUE(StopGame());
  EXPECT_EQ(started->exit->waitFor(std::chrono::seconds(5)), std::optional<int>(-1)); // ended by a signal
  EXPECT_FALSE(gameRunning());
  EXPECT_FALSE(StopGame()); // nothing left to stop
  auto log = readFile(started->logPath);
  // Exactly the command line, a blank line and the game's one line; there is no -cp, so nothing is
  // redacted.
  EXPECT_EQ(*log, "> /bin/sh -c ls /proc/self/fd > fds.txt; echo started; exec sleep 30\n\nstarted\n");
  ::close(leak);
}

TEST(GameProcess, PriorityWhenAllowed) {
  // A negative nice value needs privilege, so the check runs only as root.
  if (::geteuid() != 0) GTEST_SKIP() << "raising a priority needs root";
  testing::TempDir dir;
  LaunchPlan plan{"/bin/sleep", {"30"}, dir.path().string(), {}};
  auto started = plan.Start();
  ASSERT_TRUE(started) << started.error().text;
  setGamePriority("high");
  // The game is the newest child of ours running sleep; its nice value is field 19 of its stat line.
  std::string nice;
  // Looks for children of this process running sleep 30; the same command run by any other process
  // is excluded by the parent pid.
  for (const auto& e : fs::directory_iterator("/proc")) {
    auto cmd = readFile(e.path() / "cmdline");
    auto stat = readFile(e.path() / "stat");
    // cmdline holds the arguments each ended by NUL: 10 + 1 + 2 + 1 bytes, hence the explicit
    // length 14.
    if (!cmd || !stat ||
        *cmd != std::string("/bin/sleep\0"
                            "30\0",
                            14))
      continue;
    // After the ')' the first field is the state (field 3), so fields[1] is the parent pid (field
    // 4) and fields[16] the nice value (field 19).
    auto fields = split(stat->substr(stat->rfind(')') + 2), ' ');
    if (std::stoi(fields[1]) == ::getpid()) nice = fields[16];
  }
  EXPECT_EQ(nice, "-10");
  StopGame();
  started->exit->waitFor(std::chrono::seconds(5));
}

// Run only as the stand-in launcher of the test below, in a fresh process of its own: a forked copy of
// this one would lack the spawner's thread.
TEST(GameProcess, StandInLauncher) {
  // The number of the pipe's write end, set only by EndsWithTheLauncher.
  const char* fd = std::getenv("FY_STAND_IN_FD");
  if (!fd) GTEST_SKIP() << "only run by GameProcess.EndsWithTheLauncher";
  // Starts sleep tied to this process with its output on stderr, and reports its pid, or -1 when
  // spawning failed, through the pipe.
  auto p = spawnTied("/bin/sleep", {"sleep", "30"}, {}, "/", 2);
  pid_t pid = p ? p->pid : -1;
  (void)!::write(std::atoi(fd), &pid, sizeof pid);
  // Waits forever, so only the parent's SIGKILL ends it.
  for (;;)
    ::pause();
}

// A separate launcher process starts a tied game; killing that launcher with SIGKILL must end the
// game within a second.
TEST(GameProcess, EndsWithTheLauncher) {
  int pipeFds[2];
  // The pipe has no O_CLOEXEC, so its write end stays open in the spawned launcher, which learns
  // its number from the environment.
  ASSERT_EQ(::pipe(pipeFds), 0);
  std::string env = "FY_STAND_IN_FD=" + std::to_string(pipeFds[1]);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=GameProcess.StandInLauncher";
  char* argv[] = {self.data(), filter.data(), nullptr};
  // The launcher's environment holds only that variable.
  char* envp[] = {env.data(), nullptr};
  pid_t launcher = 0;
  ASSERT_EQ(posix_spawn(&launcher, self.c_str(), nullptr, nullptr, argv, envp), 0);
  ::close(pipeFds[1]);
  // With our write end closed, the read end ends if the launcher dies early; poll waits up to 10
  // seconds for the pid.
  pollfd pfd{pipeFds[0], POLLIN, 0};
  pid_t game = -1;
  if (::poll(&pfd, 1, 10000) == 1) (void)!::read(pipeFds[0], &game, sizeof game);
  ::close(pipeFds[0]);
  // Without a pid the launcher is killed and reaped before failing, so it does not linger.
  if (game <= 0) {
    ::kill(launcher, SIGKILL);
    ::waitpid(launcher, nullptr, 0);
    FAIL() << "the stand-in launcher did not start its game";
  }
  EXPECT_TRUE(alive(game));
  ::kill(launcher, SIGKILL);
  ::waitpid(launcher, nullptr, 0);
  bool gone = false;
  // Polls up to 100 times 10 ms for the game to be gone or a zombie.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !alive(game);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the game outlived the launcher by a second";
}

// WithServer returns a changed copy; the original keeps its arguments.
TEST(LaunchText, RedactAndServer) {
  EXPECT_EQ(redactArgs({"-Xmx1M", "-cp", "a.jar:b.jar:c.jar", "Main", "--x"}),
            "-Xmx1M -cp <classpath: 3 entries> Main --x");
  // A trailing -cp has no value to count and is printed as is.
  EXPECT_EQ(redactArgs({"-cp"}), "-cp");
  LaunchPlan p{"java", {"Main"}, "/g", {}};
  EXPECT_EQ(p.WithServer("h", 1).Args, (std::vector<std::string>{"Main", "--server", "h", "--port", "1"}));
  EXPECT_EQ(p.Args, std::vector<std::string>{"Main"});
}

TEST(LaunchText, GraphicsCardChoice) {
  auto has = [](const std::vector<std::string>& env, const std::string& entry) {
    return std::ranges::find(env, entry) != env.end();
  };
  ::unsetenv("DRI_PRIME");
  auto env = gameEnvironment({{"DRI_PRIME", "1"}});
  EXPECT_TRUE(has(env, "DRI_PRIME=1"));
  EXPECT_TRUE(has(env, std::string("PATH=") + std::getenv("PATH")));
  // The player's own choice wins.
  ::setenv("DRI_PRIME", "0", 1);
  env = gameEnvironment({{"DRI_PRIME", "1"}});
  EXPECT_TRUE(has(env, "DRI_PRIME=0"));
  EXPECT_FALSE(has(env, "DRI_PRIME=1"));
  ::unsetenv("DRI_PRIME");
}

TEST(PerformanceDefaults, AppliedOnce) {
  // before absent means no options.txt at all; after is the expected file after the first
  // application.
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string after;
  } cases[] = {
      {"no options yet", std::nullopt, "useVbo:true\nfboEnable:true\nenableVsync:false\nmaxFps:260\n"},
      {"existing lines replaced, others kept", "lang:en_US\r\nmaxFps:60\r\nenableVsync:true\n\n",
       "lang:en_US\nmaxFps:260\nenableVsync:false\nuseVbo:true\nfboEnable:true\n"},
  };
  // The second case has CRLF endings and trailing blank lines: they become LF, the two keys
  // present change in place and the missing two are appended in order.
  for (const auto& c : cases) {
    testing::TempDir dir;
    Installer in = NewInstaller(dir.path(), Config{});
    if (c.before) {
      ASSERT_TRUE(writeFile(dir / "options.txt", *c.before));
    }
    ASSERT_TRUE(ApplyPerformanceDefaults(in)) << c.name;
    EXPECT_EQ(*readFile(dir / "options.txt"), c.after) << c.name;
    EXPECT_EQ(*readFile(dir / "config/launcher-perf-v1"), kPerfMarkerText) << c.name;
    EXPECT_EQ(std::string(kPerfMarkerText).size(), 65u);
    // The player's later choice is never overwritten again.
    ASSERT_TRUE(writeFile(dir / "options.txt", "maxFps:30\n"));
    // The marker from the first run makes this call return without touching options.txt.
    ASSERT_TRUE(ApplyPerformanceDefaults(in));
    EXPECT_EQ(*readFile(dir / "options.txt"), "maxFps:30\n") << c.name;
  }
}

} // namespace
} // namespace fy
