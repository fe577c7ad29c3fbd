/*
 * Runs one death test per crash kind. Under the crash handler, the child opens an AppWindow on a
 * shell script standing in for the browser, waits for the script's pid file, then crashes. The
 * parent checks exit code 1 and the crash title, then waits for the script's TERM trap to leave
 * its "ended" file.
 */
#include "app/entry.h"

#include "shell/browser.h"
#include "util/files.h"
#include "util/testing.h"

#include <chrono>
#include <csignal>
#include <exception>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace fy {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A crashed launcher must not leave its browser behind: it would hold the profile and take the next run's
// window for its own.
TEST(CrashHandler, EndsTheBrowser) {
  // The fast style forks without re-executing, so the child uses the paths made here.
  GTEST_FLAG_SET(death_test_style, "fast"); // the child must share the folder made here
  struct Case {
    const char* what;
    std::function<void()> crash;
  };
  const Case cases[] = {
      {"a fatal signal", [] { std::raise(SIGSEGV); }},
      {"an uncaught failure", [] { std::terminate(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    testing::ScopedEnv noDisplay("DISPLAY", std::nullopt);
    const fs::path pidFile = dir / "pid";
    const fs::path ended = dir / "ended";
    // On TERM the script writes "ended" and exits. Its pid goes to a .tmp file that is then
    // renamed, so the pid file never appears half written.
    ASSERT_TRUE(writeFile(dir / "browser",
                          "#!/bin/sh\ntrap \"echo TERM > '" + ended.string() +
                              "'; exit 0\" TERM\necho $$ > '" + pidFile.string() + ".tmp'\nmv '" +
                              pidFile.string() + ".tmp' '" + pidFile.string() +
                              "'\nwhile :; do sleep 0.2; done\n",
                          0755));
    // Waits at most 1000 × 10 ms = 10 s for the pid file before crashing anyway.
    EXPECT_EXIT(
        {
          installCrashHandler();
          AppWindow app((dir / "browser").string(), dir / "profile", "http://a/1", "Ferrowynd Launcher");
          (void)app.Open();
          for (int i = 0; i < 1000 && !fs::exists(pidFile); ++i)
            std::this_thread::sleep_for(10ms);
          c.crash();
        },
        ::testing::ExitedWithCode(1), "Ferrowynd Launcher crashed");
    auto pid = readFile(pidFile);
    ASSERT_TRUE(pid) << "the browser never started";
    bool told = false;
    // Gives the trap up to 100 × 50 ms = 5 s to write its file.
    for (int i = 0; i < 100 && !(told = fs::exists(ended)); ++i)
      std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(told) << "the browser outlived the launcher";
    // Removes a browser that survived, so it does not outlive the test.
    if (!told) ::kill(std::stoi(*pid), SIGKILL);
  }
}

} // namespace
} // namespace fy
