#include "platform/single_instance.h"

#include "util/testing.h"

#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fy {
namespace {

// Starts a process that takes the guard, reports through a pipe, and waits to be killed.
pid_t holdInChild(const std::filesystem::path& dir) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    SingleInstance guard(dir);
    char c = guard.first() ? '1' : '0';
    (void)::write(fds[1], &c, 1);
    for (;;)
      ::pause();
  }
  ::close(fds[1]);
  char c = 0;
  (void)::read(fds[0], &c, 1);
  ::close(fds[0]);
  return c == '1' ? pid : -1;
}

TEST(SingleInstance, SecondRefusedWhileTheFirstRunsAndAllowedAfterSigkill) {
  testing::TempDir dir;
  pid_t first = holdInChild(dir.path());
  ASSERT_GT(first, 0);
  {
    SingleInstance second(dir.path());
    EXPECT_FALSE(second.first());
  }
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  SingleInstance third(dir.path());
  EXPECT_TRUE(third.first());
  EXPECT_TRUE(std::filesystem::exists(dir / "FerrowyndLauncher.SingleInstance.lock"));
}

TEST(SingleInstance, ReleasedWhenTheHolderEnds) {
  testing::TempDir dir;
  {
    SingleInstance a(dir.path());
    EXPECT_TRUE(a.first());
  }
  SingleInstance b(dir.path());
  EXPECT_TRUE(b.first());
}

TEST(SingleInstance, NotInheritedByChildPrograms) {
  testing::TempDir dir;
  std::optional<SingleInstance> guard(std::in_place, dir.path());
  ASSERT_TRUE(guard->first());
  // A program started by the launcher (the game) must not keep the lock after the launcher is gone.
  // posix_spawn returns once the child has executed, so the close-on-exec has happened by then.
  pid_t child = 0;
  char arg0[] = "sleep", arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  ASSERT_EQ(::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  guard.reset();
  SingleInstance again(dir.path());
  EXPECT_TRUE(again.first());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// The lock belongs to the game root: the session's runtime folder has no say, so two launchers started
// with different environments but one game root still find each other.
TEST(SingleInstance, OneLockPerGameRootWhateverTheEnvironment) {
  testing::TempDir dir;
  auto root = dir / ".ferrowynd";
  std::optional<SingleInstance> first;
  {
    testing::ScopedEnv e("XDG_RUNTIME_DIR", (dir / "run-a").string());
    first.emplace(singleInstanceDir(root));
    ASSERT_TRUE(first->first());
  }
  {
    testing::ScopedEnv e("XDG_RUNTIME_DIR", (dir / "run-b").string());
    SingleInstance second(singleInstanceDir(root));
    EXPECT_FALSE(second.first());
  }
  SingleInstance elsewhere(singleInstanceDir(dir / "other-root"));
  EXPECT_TRUE(elsewhere.first()) << "another game root is another launcher";
  EXPECT_EQ(singleInstanceDir(root), root / "launcher-ui");
}

} // namespace
} // namespace fy
