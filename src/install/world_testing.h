// Tests only: the local test world (tests/world) started as a child process for the length of a test.
#pragma once
#include "startup/endpoints.h"
#include "util/http.h"
#include "util/json.h"
#include "util/testing.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fy::testing {

class WorldProcess {
public:
  explicit WorldProcess(std::vector<std::string> extraArgs = {}) {
    std::string script = std::string(FY_SOURCE_DIR) + "/tests/world/world.mjs";
    std::vector<std::string> args = {"node", script, "--port", "0", "--state", (state_ / "world").string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawnp(&pid_, "node", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string line;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
      line += c;
    ::close(fds[0]);
    auto j = json::parse(line);
    if (j && (*j).value("ready", false)) {
      base_ = (*j)["base"].get<std::string>();
      endpoints_ = (*j)["endpoints"].get<std::string>();
    }
  }
  ~WorldProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  WorldProcess(const WorldProcess&) = delete;
  WorldProcess& operator=(const WorldProcess&) = delete;

  bool ready() const { return !base_.empty(); }
  const std::string& base() const { return base_; }
  const std::string& endpointsFile() const { return endpoints_; }

  json::Json control(const std::string& method, const std::string& path, const std::string& body = "") {
    http::Client c;
    auto r = c.send({.method = method,
                     .url = base_ + path,
                     .headers = {{"Content-Type", "application/json"}},
                     .body = body});
    if (!r) return nullptr;
    auto j = json::parse(r->body);
    return j ? *j : json::Json(nullptr);
  }
  json::Json manifest() { return control("GET", "/_world/manifest"); }
  void rules(const std::string& listJSON) { control("POST", "/_world/rules", listJSON); }
  json::Json log() { return control("GET", "/_world/log"); }

private:
  TempDir state_;
  pid_t pid_ = -1;
  std::string base_, endpoints_;
};

// One world for a whole suite; each test starts with no fault rules, an empty request log and the world's
// endpoints in `endpoints`.
struct WorldSuite : ::testing::Test {
  static inline WorldProcess* world = nullptr;
  static void SetUpTestSuite() { world = new WorldProcess(); }
  static void TearDownTestSuite() {
    delete world;
    world = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(world->ready()) << "the test world did not start (node tests/world/world.mjs)";
    world->control("DELETE", "/_world/rules");
    world->control("DELETE", "/_world/log");
    auto ep = loadEndpointsFile(world->endpointsFile());
    ASSERT_TRUE(ep) << ep.error().text;
    endpoints = *ep;
  }
  Endpoints endpoints;
};

} // namespace fy::testing
