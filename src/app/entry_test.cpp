#include "app/entry.h"

#include "platform/paths.h"
#include "platform/single_instance.h"
#include "startup/instance.h"
#include "util/files.h"
#include "util/testing.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <httplib.h>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace fy {
namespace {

TEST(Arguments, LinkAndClassicFlag) {
  auto a = parseArguments({"--CLASSIC", "ferrowynd://view/settings"});
  EXPECT_TRUE(a.classic);
  EXPECT_EQ(a.link, (DeepLink{"view", "settings"}));
  auto b = parseArguments({"--classicx", "ferrowynd://view/admin"});
  EXPECT_FALSE(b.classic);
  EXPECT_FALSE(b.link);
}

TEST(Arguments, ClassicChoice) {
  Config cfg;
  Settings s;
  EXPECT_FALSE(classicChosen({}, cfg, s));
  EXPECT_TRUE(classicChosen({std::nullopt, true}, cfg, s));
  cfg.ui = "Classic";
  EXPECT_TRUE(classicChosen({}, cfg, s));
  cfg.ui = "web";
  s.classicUI = true;
  EXPECT_TRUE(classicChosen({}, cfg, s));
}

// The program's environment in a test: its own game root, home, runtime and desktop folders, plus `extra`.
std::vector<std::string> launcherEnv(const testing::TempDir& home,
                                     const std::vector<std::string>& extra = {}) {
  std::vector<std::string> env = {
      "APPDATA=" + (home / "appdata").string(),        "HOME=" + home.path().string(),
      "XDG_RUNTIME_DIR=" + (home / "run").string(),    "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(), "PATH=/usr/bin:/bin"};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// A null-terminated array over `strings`, for the exec family; the strings must outlive it.
std::vector<char*> cArray(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings)
    out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The program's path followed by `args`.
std::vector<std::string> launcherArgs(const std::vector<std::string>& args) {
  std::vector<std::string> out = {(ExeDir() / "ferrowynd").string()};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

// Runs the real program with its own game root, runtime and desktop folders; returns its exit code and
// what it printed on standard error.
struct Run {
  int code = -1;
  std::string out, err;
};
Run runLauncher(const testing::TempDir& home, const std::vector<std::string>& args,
                const std::vector<std::string>& extraEnv = {}) {
  auto env = launcherEnv(home, extraEnv);
  std::filesystem::create_directories(home / "run");
  auto envp = cArray(env);
  auto argvS = launcherArgs(args);
  auto argv = cArray(argvS);
  const std::string& exe = argvS[0];
  auto outFile = home / "stdout.txt";
  auto errFile = home / "stderr.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Run r;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = readFile(outFile).value_or("");
  r.err = readFile(errFile).value_or("");
  return r;
}

// A stand-in for the browser: it records its arguments, takes the session cookie with the one-time code,
// and keeps the page's event stream open like a real page would.
const char* kPageBrowser = R"(#!/bin/sh
printf '%s\n' "$@" > "$FY_ARGS_FILE"
url=${1#--app=}
jar=$(mktemp)
curl -s -c "$jar" -o /dev/null "$url"
base=${url%%/?k=*}
exec curl -s -N -b "$jar" -o /dev/null "$base/api/events"
)";

// A first start in web mode, ended by a stop signal. Each case also bends the start a little: the classic
// interface asked for (not in this build: the browser window opens and says so), or an instance file that
// cannot be written (the window stays; only the hand-over is lost).
TEST(Program, FirstStartRunsUntilStoppedAndCleansUp) {
  struct Case {
    const char* what;
    int signal;
    std::vector<std::string> args;
    bool blockInstance;
  } cases[] = {
      {"SIGTERM", SIGTERM, {}, false},
      {"SIGHUP with --classic", SIGHUP, {"--classic"}, false},
      {"SIGINT without an instance file", SIGINT, {}, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    testing::TempDir home;
    std::filesystem::create_directories(home / "run");
    auto browser = home / "browser.sh";
    ASSERT_TRUE(writeFile(browser, kPageBrowser, 0755));
    auto instance = home / "appdata/.ferrowynd/launcher-ui/instance.json";
    // A folder with something in it cannot be replaced by the instance file.
    if (k.blockInstance) std::filesystem::create_directories(instance / "in-the-way");
    auto env = launcherEnv(home, {"FERROWYND_BROWSER=" + browser.string(),
                                  "FY_ARGS_FILE=" + (home / "args.txt").string(),
                                  "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").string()});
    auto envp = cArray(env);
    auto argvS = launcherArgs(k.args);
    auto argv = cArray(argvS);
    const std::string& exe = argvS[0];
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    struct KillOnExit {
      pid_t pid;
      ~KillOnExit() {
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
      }
    } guard{pid};

    // The page connected through the one-time code; the token itself never travelled on a command line.
    int port = 0;
    for (int i = 0; i < 400 && port == 0; ++i) {
      auto args = readFile(home / "args.txt").value_or("");
      auto at = args.find("--app=http://127.0.0.1:");
      if (at != std::string::npos && args.find("/?k=", at) != std::string::npos)
        port = std::atoi(args.c_str() + at + 23);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_NE(port, 0) << "the browser was never started";
    std::string token;
    if (k.blockInstance) {
      ASSERT_TRUE(std::filesystem::is_directory(instance));
      // Still running without the hand-over: the page keeps its window.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the launcher ended";
    } else {
      std::optional<json::Json> info;
      for (int i = 0; i < 200 && !info; ++i) {
        if (auto text = readFile(instance)) info = json::parse(*text).value_or(nullptr);
        if (!info || info->is_null()) {
          info.reset();
          std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
      }
      ASSERT_TRUE(info) << "no instance file";
      EXPECT_EQ((*info)["port"], port);
      token = (*info)["token"];
      EXPECT_EQ(readFile(home / "args.txt")->find(token), std::string::npos);
      httplib::Client client("127.0.0.1", port);
      auto state = client.Get("/api/state", {{"X-FY-Token", token}});
      ASSERT_TRUE(state);
      EXPECT_EQ(state->status, 200);
      auto v = json::parse(state->body).value_or(nullptr);
      bool classic = !k.args.empty();
      EXPECT_EQ(v["status"]["text"] == "The classic interface isn't available in this version yet, so the "
                                       "launcher uses this window.",
                classic)
          << state->body;
      EXPECT_EQ(v["settings"]["classicAvailable"], false);
    }
    EXPECT_TRUE(std::filesystem::exists(home / "data/applications/ferrowynd-launcher.desktop"));

    ::kill(pid, k.signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    guard.pid = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    if (!k.blockInstance) EXPECT_FALSE(std::filesystem::exists(instance));
  }
}

// Help and version are answered without starting anything: no lock, no settings, no scheme, no window.
TEST(Program, HelpAndVersionStartNothing) {
  const std::pair<const char*, const char*> cases[] = {{"--version", "Ferrowynd Launcher 2.0.0\n"},
                                                       {"--help", "Usage: ferrowynd"}};
  for (auto [arg, text] : cases) {
    SCOPED_TRACE(arg);
    testing::TempDir home;
    auto r = runLauncher(home, {arg}, {"FERROWYND_BROWSER=/bin/false"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind(text, 0), 0u) << r.out;
    EXPECT_FALSE(std::filesystem::exists(home / "appdata")) << "the game root was touched";
    EXPECT_FALSE(std::filesystem::exists(home / "data")) << "the scheme was registered";
  }
}

TEST(Program, UnusableEndpointsFileStopsTheStart) {
  testing::TempDir home;
  ASSERT_TRUE(writeFile(home / "endpoints.json", R"({"forgeMaven":"http://maven.example"})"));
  auto r = runLauncher(home, {}, {"FERROWYND_ENDPOINTS=" + (home / "endpoints.json").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("FERROWYND_ENDPOINTS"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("must be https"), std::string::npos) << r.err;
}

TEST(Program, SecondStartHandsItsLinkToTheRunningLauncher) {
  testing::TempDir home;
  // The running launcher: holds the guard and answers on the loopback API.
  SingleInstance guard(singleInstanceDir(home / "appdata/.ferrowynd"));
  ASSERT_TRUE(guard.first());
  httplib::Server server;
  std::mutex mu;
  std::vector<std::string> links;
  server.Post("/api/window/show", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    links.push_back(req.get_param_value("link") + "|" + req.get_header_value("X-FY-Token"));
    res.set_content(R"({"ok":true})", "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::string token(64, 'e');
  ASSERT_TRUE(writeInstance(home / "appdata/.ferrowynd", port, token));

  auto r = runLauncher(home, {"ferrowynd://view/settings"});
  auto r2 = runLauncher(home, {"ferrowynd://view/admin"}); // rejected link: still asked to show itself
  server.stop();
  t.join();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r2.code, 0) << r2.err;
  std::lock_guard lock(mu);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0], "ferrowynd://view/settings|" + token);
  EXPECT_EQ(links[1], "|" + token);
  // A second start never loads the settings or registers anything.
  EXPECT_FALSE(std::filesystem::exists(home / "data/applications/ferrowynd-launcher.desktop"));
}

TEST(Program, SecondStartWithAStaleInstanceFileExitsQuietly) {
  testing::TempDir home;
  SingleInstance guard(singleInstanceDir(home / "appdata/.ferrowynd"));
  ASSERT_TRUE(guard.first());
  ASSERT_TRUE(writeInstance(home / "appdata/.ferrowynd", 1, std::string(64, 'e')));
  auto t0 = std::chrono::steady_clock::now();
  auto r = runLauncher(home, {});
  EXPECT_EQ(r.code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
}

TEST(CrashHandler, UncaughtFailurePrintsAndExitsWithOne) {
  struct Case {
    const char* what;
    std::function<void()> crash;
    const char* text;
  };
  const Case cases[] = {
      // Thrown where nothing catches it (the test body itself would catch it otherwise).
      {"exception", [] { std::thread([] { throw std::runtime_error("settings exploded"); }).join(); },
       "settings exploded"},
      {"segfault", [] { ::raise(SIGSEGV); }, "segmentation fault"},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 2);
      ::close(fds[0]);
      installCrashHandler();
      c.crash();
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
      out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.what;
    EXPECT_EQ(out.rfind("Ferrowynd Launcher crashed\n", 0), 0u) << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
  }
}

} // namespace
} // namespace fy
