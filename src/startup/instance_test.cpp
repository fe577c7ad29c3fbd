/*
 * Checks how the instance file is written, removed and used, against an in-process httplib server
 * that plays the running launcher. FakeLauncher binds a free loopback port and serves from a
 * background thread. It records each received link under a mutex, answers a wrong token with 401,
 * and can delay every answer by delayMs. The cases cover the file's exact contents and
 * permissions, a hand-over with and without a link, malformed files, a wrong token, a port nobody
 * listens on, and a slow peer cut off at the limit.
 */
#include "startup/instance.h"

#include "util/files.h"
#include "util/testing.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <thread>

namespace fy {
namespace {

// A stand-in for the running launcher's /api/window/show route.
struct FakeLauncher {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mu;
  std::vector<std::string> links;
  // 64 hex characters, so the client's isxdigit check accepts it.
  std::string token = std::string(64, 'c');
  int delayMs = 0;

  FakeLauncher() {
    server.Post("/api/window/show", [this](const httplib::Request& req, httplib::Response& res) {
      // The sleep runs before any answer is sent, so a client with a shorter limit gives up first.
      if (delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      if (req.get_header_value("X-FY-Token") != token) {
        res.status = 401;
        return;
      }
      std::lock_guard lock(mu);
      // An empty string stands for "no link", so the order of entries shows which call sent what.
      links.push_back(req.has_param("link") ? req.get_param_value("link") : "");
      res.set_content(R"({"ok":true})", "application/json");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // Waits until the server is listening, so the first request cannot race its start.
    while (!server.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~FakeLauncher() {
    // stop must come before join, or listen_after_bind would never return.
    server.stop();
    thread.join();
  }
};

TEST(Instance, WriteIsPrivateAndCompact) {
  testing::TempDir root;
  ASSERT_TRUE(writeInstance(root.path(), 47615, std::string(64, 'a')));
  auto file = instancePath(root.path());
  auto text = *readFile(file);
  EXPECT_EQ(text, R"({"port":47615,"token":")" + std::string(64, 'a') + R"(","pid":)" +
                      std::to_string(::getpid()) + "}");
  struct stat st {};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::stat(file.parent_path().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  removeInstance(root.path());
  EXPECT_FALSE(std::filesystem::exists(file));
  removeInstance(root.path()); // twice is harmless
}

TEST(Instance, HandOverReachesTheRunningLauncher) {
  testing::TempDir root;
  FakeLauncher fake;
  ASSERT_TRUE(writeInstance(root.path(), fake.port, fake.token));
  EXPECT_TRUE(signalRunningInstance(root.path(), DeepLink{"view", "settings"}));
  EXPECT_TRUE(signalRunningInstance(root.path(), std::nullopt));
  std::lock_guard lock(fake.mu);
  ASSERT_EQ(fake.links.size(), 2u);
  EXPECT_EQ(fake.links[0], "ferrowynd://view/settings");
  EXPECT_EQ(fake.links[1], "");
}

TEST(Instance, HandOverFailures) {
  testing::TempDir root;
  // No instance file.
  EXPECT_FALSE(signalRunningInstance(root.path(), std::nullopt));
  // Damaged file, port 0, a token that could shape the request.
  const char* bad[] = {"{", R"({"port":0,"token":"aa"})", R"({"port":"1"})",
                       R"({"port":1,"token":"aa\r\nX-Evil: 1"})"};
  // "{" fails to decode, port 0 is out of range, a string port fails to decode, and the CRLF in
  // the token fails the hex check.
  for (const char* text : bad) {
    std::filesystem::create_directories(instancePath(root.path()).parent_path());
    ASSERT_TRUE(writeFile(instancePath(root.path()), text));
    EXPECT_FALSE(signalRunningInstance(root.path(), std::nullopt)) << text;
  }
  // A wrong token is refused by the launcher.
  FakeLauncher fake;
  // Sixty-four 'd's are valid hex, so the client sends the request, and the server refuses it with
  // 401.
  ASSERT_TRUE(writeInstance(root.path(), fake.port, std::string(64, 'd')));
  EXPECT_FALSE(signalRunningInstance(root.path(), std::nullopt));
}

TEST(Instance, StalePortFailsQuickly) {
  testing::TempDir root;
  int port;
  {
    // The server stops when this scope ends and frees the port, so the connect is refused quickly.
    FakeLauncher gone;
    port = gone.port;
  }
  ASSERT_TRUE(writeInstance(root.path(), port, std::string(64, 'c')));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(signalRunningInstance(root.path(), std::nullopt));
  // Well under the default 3-second limit, which shows the refusal is not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST(Instance, ASilentPeerIsCutOffAtTheLimit) {
  testing::TempDir root;
  FakeLauncher slow;
  // A 1500 ms delay against a 300 ms limit; finishing under 1400 ms shows the client gave up
  // before the server answered.
  slow.delayMs = 1500;
  ASSERT_TRUE(writeInstance(root.path(), slow.port, slow.token));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(signalRunningInstance(root.path(), std::nullopt, std::chrono::milliseconds(300)));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::milliseconds(1400));
}

} // namespace
} // namespace fy
