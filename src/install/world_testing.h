// Tests only: the local test world (tests/world) started as a child process for the length of a test.
#pragma once
#include "startup/endpoints.h"
#include "util/http.h"
#include "util/json.h"
#include "util/testing.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace fy::testing {

class WorldProcess {
public:
  explicit WorldProcess(std::vector<std::string> extraArgs = {}) {
    std::string script = std::string(FY_SOURCE_DIR) + "/tests/world/world.mjs";
    std::vector<std::string> args = {"node", script, "--port", "0", "--state", (state_ / "world").string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    process_ = std::make_unique<ReadyProcess>(std::move(args));
    const std::string& line = process_->line();
    auto j = json::parse(line);
    if (j && (*j).value("ready", false)) {
      base_ = (*j)["base"].get<std::string>();
      endpoints_ = (*j)["endpoints"].get<std::string>();
      if (j->contains("dns")) dns_ = (*j)["dns"].get<int>();
      if (j->contains("peers")) peers_ = (*j)["peers"];
      if (j->contains("hub")) hub_ = (*j)["hub"];
    }
  }
  WorldProcess(const WorldProcess&) = delete;
  WorldProcess& operator=(const WorldProcess&) = delete;

  bool ready() const { return !base_.empty(); }
  const std::string& base() const { return base_; }
  const std::string& endpointsFile() const { return endpoints_; }
  // The world's name server (UDP on 127.0.0.1) and its status servers' ports by name.
  int dnsPort() const { return dns_; }
  int peerPort(const std::string& name) const { return peers_.value(name, 0); }
  // The fake Hub: its "https" and "http" addresses, its "control" address and its key's "pin".
  const json::Json& hub() const { return hub_; }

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
  std::unique_ptr<ReadyProcess> process_;
  std::string base_, endpoints_;
  int dns_ = 0;
  json::Json peers_ = json::Json::object();
  json::Json hub_ = json::Json::object();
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
