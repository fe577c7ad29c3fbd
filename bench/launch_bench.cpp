// From BuildLaunch to the game's first line of output, against a bare `java -cp <client jar> Main` of the
// same game class on the same JVM, in one run. Prints the medians and their ratio.
// Usage: launch_bench <endpoints file> <the world's JVM> <empty work folder> [rounds]
#include "lib/bench.h"

#include "install/client.h"
#include "install/java.h"
#include "install/launch.h"
#include "startup/endpoints.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <thread>

using namespace bench;

namespace {

// Seconds until the log holds more than its first two lines (the command line and the empty line).
double untilFirstOutput(const fy::LaunchPlan& plan, Clock::time_point t0) {
  auto started = plan.Start();
  if (!started) die(started.error().text);
  size_t header = ("> " + plan.Java + " " + fy::redactArgs(plan.Args) + "\n\n").size();
  double s = -1;
  for (;;) {
    struct stat st {};
    if (::stat(started->logPath.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) > header) {
      s = std::chrono::duration<double>(Clock::now() - t0).count();
      break;
    }
    if (started->exit->waitFor(std::chrono::milliseconds(0))) break;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  started->exit->wait();
  return s;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: launch_bench <endpoints file> <jvm> <work folder> [rounds]\n");
    return 2;
  }
  useWorld(argv[1]);
  std::string jvm = argv[2];
  std::filesystem::path root = std::filesystem::path(argv[3]) / "game";
  int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
  fy::Installer in = fy::NewInstaller(root, fy::defaultConfig());
  in.gpuEnvironment = [] { return fy::EnvPairs{}; };
  if (auto r = fy::InstallClient(in, {}); !r) die("install: " + r.error().text);
  auto java = fy::InstallJava(in, {});
  if (!java) die("java: " + java.error().text);
  fy::Settings s;
  s.username = "Steve";
  s.maxRamMB = 1024;
  fy::LaunchPlan bare{jvm,
                      {"-cp", fy::clientJar(in).string(), "net.minecraft.client.main.Main", "--username",
                       "Steve", "--version", "1.8.9", "--gameDir", root.string()},
                      root.string(),
                      {}};
  std::vector<double> ours, theirs;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    auto plan = fy::BuildLaunch(in, *java, s);
    if (!plan) die(plan.error().text);
    ours.push_back(untilFirstOutput(*plan, t0));
    theirs.push_back(untilFirstOutput(bare, Clock::now()));
  }
  double o = median(ours), t = median(theirs);
  std::printf("BuildLaunch to first output: %.3f s (median of %d)\n", o, rounds);
  std::printf("bare java -cp ... Main:      %.3f s (median of %d)\n", t, rounds);
  std::printf("ratio launcher/bare: %.2f\n", o / t);
  return 0;
}
