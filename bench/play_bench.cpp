// From the page's launch action to the game's first line of output, with Java and the client installed,
// against the same JVM command line started by hand, in one run. Prints the medians and their ratio, and
// when the first line reached the page's console.
// Usage: play_bench <endpoints file> <work folder> [rounds]
#include "lib/bench.h"

#include "install/launch.h"
#include "platform/linuxplatform.h"
#include "service/webapp.h"
#include "startup/endpoints.h"
#include "util/files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace bench;
namespace fs = std::filesystem;

namespace {

// The plan's command line started as a shell would: its output in a file, waited for by the size.
double byHand(const fy::LaunchPlan& plan, const fs::path& log) {
  std::vector<char*> argv{const_cast<char*>(plan.Java.c_str())};
  for (const auto& a : plan.Args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : plan.Env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addchdir_np(&fa, plan.Dir.c_str());
  auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, plan.Java.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) die("spawn failed");
  posix_spawn_file_actions_destroy(&fa);
  double s = -1;
  for (;;) {
    struct stat st {};
    if (::stat(log.c_str(), &st) == 0 && st.st_size > 0) {
      s = since(t0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return s;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: play_bench <endpoints file> <work folder> [rounds]\n");
    return 2;
  }
  useWorld(argv[1]);
  fs::path work = argv[2];
  int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  // The stock game's folders are looked at before every start; keep them out of the measurement.
  ::setenv("HOME", work.c_str(), 1);
  ::setenv("APPDATA", work.c_str(), 1);

  fy::Config cfg = fy::defaultConfig();
  fy::LinuxPlatform os;
  fy::WebApp app(os, cfg);
  app.SetJavaSearch({});
  app.Start();
  if (auto r = app.profileAdd("Steve"); !r) die(r.error().text);
  if (auto r = app.installJavaWork({}); !r) die("java: " + r.error().text);
  if (auto r = app.installClientWork({}); !r) die("client: " + r.error().text);
  auto sub = app.events().Subscribe();

  std::vector<double> ours, console, theirs;
  const fs::path log = app.root() / "logs" / "launcher-game.log";
  for (int i = 0; i < rounds; ++i) {
    while (sub.queue->wait(Clock::now(), nullptr)) {
    }
    std::error_code ec;
    fs::remove(log, ec); // the last round's output must not count as this one's
    auto t0 = Clock::now();
    if (auto r = app.Launch(""); !r) die(r.error().text);
    // Ours: the log past the command line the launcher writes at its top, then the page's first line.
    double first = -1, shown = -1;
    while (first < 0 || shown < 0) {
      if (first < 0) {
        auto text = fy::readFile(log);
        if (text && text->find("\n\n") != std::string::npos && text->size() > text->find("\n\n") + 2)
          first = since(t0);
      }
      if (auto e = sub.queue->wait(Clock::now() + std::chrono::milliseconds(1), nullptr);
          e && e->name == "log" && e->data.find("\"lines\":[\"") != std::string::npos && shown < 0)
        shown = since(t0);
      if (since(t0) > 120) die("the game printed nothing within two minutes: " + app.statusCopy().text);
    }
    while (app.Playing() || !app.BusyLabel().empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ours.push_back(first);
    console.push_back(shown);

    fy::JavaInfo java;
    auto snap = app.Snapshot(false);
    java.Path = snap["game"]["java"]["path"].get<std::string>();
    java.Version = snap["game"]["java"]["version"].get<std::string>();
    java.Major = 8;
    auto plan = fy::BuildLaunch(app.installer(), java, app.settingsCopy());
    if (!plan) die(plan.error().text);
    theirs.push_back(byHand(*plan, work / "by-hand.log"));
  }
  app.Quit();
  double o = median(ours), c = median(console), t = median(theirs);
  std::printf("launch action to first output: %.3f s (median of %d)\n", o, rounds);
  std::printf("  ... to the first line in the console: %.3f s\n", c);
  std::printf("same command line by hand:     %.3f s (median of %d)\n", t, rounds);
  std::printf("ratio launcher/by hand: %.2f\n", o / t);
  return 0;
}
