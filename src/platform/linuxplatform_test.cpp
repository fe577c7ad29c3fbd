/*
 * Tests LinuxPlatform's opening of paths and links against a fake xdg-open, a shell script that is
 * the only program on PATH. The Opener fixture writes the script, which records its arguments and
 * process id in files in a temporary folder. The tests read those files to tell whether the opener
 * started, what it received and whether its process was reaped. The cases cover argument passing,
 * targets that are refused before any start, early failures, and how long a call and the
 * platform's destruction take.
 */
#include "platform/linuxplatform.h"
#include "util/files.h"
#include "util/testing.h"

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace fy {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// PATH holds only a folder of our own, so the opener found is the fake one (or none at all).
class Opener : public ::testing::Test {
protected:
  fy::testing::TempDir tmp;
  fs::path bin = tmp / "bin";
  fs::path log = tmp / "args.log";
  fs::path pidFile = tmp / "opener.pid";
  // Declared after bin, so bin is already initialized when its string is taken.
  fy::testing::ScopedEnv path{"PATH", bin.string()};

  void SetUp() override { fs::create_directories(bin); }

  // A fake opener that records its arguments, one a line, and its process id, then runs `tail`.
  void fakeOpener(const std::string& tail) {
    // printf '%s\n' "$@" writes each argument on a line of its own, so a target passed as one
    // argument gives exactly one line. $$ is the shell's id, which exec keeps for the program it
    // runs.
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.string() + "'\necho $$ > '" +
                         pidFile.string() + "'\n" + tail + "\n";
    // Mode 0755, because findOnPath accepts only executable regular files.
    ASSERT_TRUE(writeFile(bin / "xdg-open", script, 0755));
  }
  // The placeholder shows in failure messages when the opener never wrote its log.
  std::string args() const { return readFile(log).value_or("<not started>"); }
  // 0 when the pid file is missing, which the ASSERT_GT checks then catch.
  pid_t openerPid() const { return static_cast<pid_t>(std::stol(readFile(pidFile).value_or("0"))); }
};

using Call = std::function<Result<>(LinuxPlatform&)>;

TEST_F(Opener, PassesTheTargetAsOneArgument) {
  fakeOpener("exit 0");
  // A name that would run commands if it ever went through a shell.
  fs::path odd = tmp / "my world; rm -rf ~ $(id)";
  fs::create_directories(odd);
  struct Case {
    const char* what;
    Call call;
    std::string target;
  };
  const Case cases[] = {
      {"web link", [](LinuxPlatform& p) { return p.OpenURL("https://example.com/a?b=1&c=x y"); },
       "https://example.com/a?b=1&c=x y"},
      {"plain http", [](LinuxPlatform& p) { return p.OpenURL("http://example.com"); }, "http://example.com"},
      {"folder with shell syntax", [&](LinuxPlatform& p) { return p.OpenPath(odd.string()); }, odd.string()},
      {"file", [&](LinuxPlatform& p) { return p.OpenPath(pidFile.string()); }, pidFile.string()},
  };
  LinuxPlatform platform;
  for (const auto& c : cases) {
    // The log is removed before each call, so a record left by the previous case cannot pass.
    fs::remove(log);
    auto r = c.call(platform);
    EXPECT_TRUE(r) << c.what << ": " << (r ? "" : r.error().text);
    // Exactly the target and one newline: a single argument, unchanged.
    EXPECT_EQ(args(), c.target + "\n") << c.what;
  }
}

TEST_F(Opener, RefusedTargetsNeverStartTheOpener) {
  fakeOpener("exit 0");
  struct Case {
    const char* what;
    Call call;
    const char* error;
  };
  const Case cases[] = {
      {"script link", [](LinuxPlatform& p) { return p.OpenURL("javascript:alert(1)"); },
       "only web links can be opened"},
      {"file link", [](LinuxPlatform& p) { return p.OpenURL("file:///etc/passwd"); },
       "only web links can be opened"},
      {"option as link", [](LinuxPlatform& p) { return p.OpenURL("-x"); }, "only web links can be opened"},
      {"option with scheme", [](LinuxPlatform& p) { return p.OpenURL("--manual"); },
       "only web links can be opened"},
      {"web link without host", [](LinuxPlatform& p) { return p.OpenURL("https:///etc/passwd"); },
       "only web links can be opened"},
      {"other scheme", [](LinuxPlatform& p) { return p.OpenURL("ftp://example.com/"); },
       "only web links can be opened"},
      {"option as path", [](LinuxPlatform& p) { return p.OpenPath("-x"); },
       "couldn't open -x: not an absolute path"},
      {"relative path", [](LinuxPlatform& p) { return p.OpenPath("saves/world"); },
       "couldn't open saves/world: not an absolute path"},
      {"empty path", [](LinuxPlatform& p) { return p.OpenPath(""); }, "couldn't open : not an absolute path"},
      {"missing path", [&](LinuxPlatform& p) { return p.OpenPath((tmp / "gone").string()); }, nullptr},
  };
  LinuxPlatform platform;
  for (const auto& c : cases) {
    auto r = c.call(platform);
    ASSERT_FALSE(r) << c.what;
    if (c.error)
      EXPECT_EQ(r.error().text, c.error) << c.what;
    else
      EXPECT_EQ(r.error().text, "couldn't open " + (tmp / "gone").string() + ": no such file or directory");
  }
  // No log proves that no case, not even the missing path, started the opener.
  EXPECT_FALSE(fs::exists(log)) << "started with " << args();
}

TEST_F(Opener, EarlyFailureOrMissingOpenerIsAnError) {
  LinuxPlatform platform;
  fs::path dir = tmp.path();
  // 127 is the shell's code for a command not found; any non-zero exit within the watch is a
  // failure.
  for (int code : {1, 3, 127}) {
    fakeOpener("exit " + std::to_string(code));
    auto r = platform.OpenURL("https://example.com/x");
    ASSERT_FALSE(r) << code;
    EXPECT_EQ(r.error().text, "couldn't open https://example.com/x");
  }
  // Killed by SIGTERM gives exitCode 128 + 15 = 143, which is non-zero and so a failure.
  fakeOpener("kill -TERM $$");
  auto killed = platform.OpenPath(dir.string());
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().text, "couldn't open " + dir.string());

  // With no opener on PATH, starting it fails before any watch.
  fs::remove(bin / "xdg-open");
  auto missing = platform.OpenPath(dir.string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "couldn't open " + dir.string());
  auto missingURL = platform.OpenURL("https://example.com/x");
  ASSERT_FALSE(missingURL);
  EXPECT_EQ(missingURL.error().text, "couldn't open https://example.com/x");
}

// The opener can become the program that shows the target: still running after the watch is success.
TEST_F(Opener, RunningOpenerIsSuccessAndIsReapedLater) {
  // exec keeps the id, so pidFile names the sleeping process.
  fakeOpener("exec /bin/sleep 2");
  LinuxPlatform platform;
  auto start = Clock::now();
  auto r = platform.OpenURL("https://example.com/");
  auto took = Clock::now() - start;
  ASSERT_TRUE(r) << r.error().text;
  // The call returns when the 1000 ms watch (kWatch) ends, so the time falls between 900 and 1500
  // ms.
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_GE(took, std::chrono::milliseconds(900)) << "returned before the watch was over";

  // Once it ends, no zombie is left behind while the platform lives on.
  pid_t pid = openerPid();
  ASSERT_GT(pid, 0);
  fs::path proc = "/proc/" + std::to_string(pid);
  // A zombie keeps its /proc entry, so the entry goes only once the reaper's 250 ms polling waits
  // for it. Four seconds covers the 2 s sleep with margin.
  auto deadline = Clock::now() + std::chrono::seconds(4);
  while (fs::exists(proc) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(proc)) << "the ended opener was not reaped";
}

TEST_F(Opener, DestructionDoesNotWaitForARunningOpener) {
  // A five-second sleep outlasts the watch, so the opener is adopted as running.
  fakeOpener("exec /bin/sleep 5");
  auto platform = std::make_unique<LinuxPlatform>();
  auto start = Clock::now();
  auto r = platform->OpenPath(tmp.path().string());
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
  ASSERT_TRUE(r) << r.error().text;
  start = Clock::now();
  // Destroying the platform stops the reaper's wait, which wakes at once instead of waiting for
  // the opener.
  platform.reset();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));

  pid_t pid = openerPid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

} // namespace
} // namespace fy
