#include "platform/process.h"

#include "util/files.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fy {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The browser and every helper start this way while the web server holds accepted sockets, which are not
// closed on exec.
TEST(SpawnQuiet, OnlyTheStandardStreamsReachTheProgram) {
  int pipeFds[2];
  int sockets[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  auto pid = spawnQuiet({"/bin/sleep", "30"});
  for (int fd : {pipeFds[0], pipeFds[1], sockets[0], sockets[1]})
    ::close(fd);
  ASSERT_TRUE(pid) << pid.error().text;
  const fs::path proc = "/proc/" + std::to_string(*pid);
  // Until the program runs, the descriptors shown are this process's copies.
  for (int i = 0; i < 500 && readFile(proc / "comm").value_or("") != "sleep\n"; ++i)
    std::this_thread::sleep_for(10ms);
  std::vector<std::string> open;
  for (const auto& e : fs::directory_iterator(proc / "fd"))
    open.push_back(e.path().filename().string());
  std::sort(open.begin(), open.end());
  EXPECT_EQ(open, (std::vector<std::string>{"0", "1", "2"}));
  ::kill(*pid, SIGKILL);
  ::waitpid(*pid, nullptr, 0);
}

} // namespace
} // namespace fy
