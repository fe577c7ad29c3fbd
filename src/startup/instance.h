// The running launcher's address for a second start: launcher-ui/instance.json in the game root, and the
// hand-over of a second start's request over the loopback API.
#pragma once
#include "startup/deeplink.h"
#include "util/error.h"
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace fy {

struct instanceInfo {
  int port = 0;
  std::string token;
  int pid = 0;
};
template <class V> void fyFields(V& v, instanceInfo& i) {
  v("port", i.port);
  v("token", i.token);
  v("pid", i.pid);
}

std::filesystem::path instancePath(const std::filesystem::path& gameRoot);

// Holds the token, so the folder is 0700 and the file 0600.
Result<> writeInstance(const std::filesystem::path& gameRoot, int port, const std::string& token);
void removeInstance(const std::filesystem::path& gameRoot);

// POST /api/window/show to the running launcher; true exactly when it answered 200 within the limit.
bool signalRunningInstance(const std::filesystem::path& gameRoot, const std::optional<DeepLink>& link,
                           std::chrono::milliseconds limit = std::chrono::seconds(3));

} // namespace fy
