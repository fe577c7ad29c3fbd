// Pieces of the game session that stand on their own: the in-game activity file, the log follower and the
// wait for a line of the game's log.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace fy {

// ferrowynd/presence.json, written by the in-game mod while the game runs.
struct Presence {
  std::string mode, world, server;
  int64_t time = 0;
};
template <class V> void fyFields(V& v, Presence& p) {
  v("mode", p.mode);
  v("world", p.world);
  v("server", p.server);
  v("time", p.time);
}

// What friends see the player doing, or "" when there is nothing to say (the menus, or the community's own
// server, which the Hub reports itself).
std::string activityText(const Presence& p, const std::string& host, int port);

// Whether `text` appears in the log within `limit`, looking every `tick`. Each look reads only what the log
// gained since the last one.
bool waitForLog(const std::filesystem::path& path, const std::string& text, std::chrono::milliseconds limit,
                std::chrono::milliseconds tick, std::stop_token stop);

// Reads what a growing log gained since the last tick and hands over the whole lines: at most the last MiB
// of a burst, CR LF read as LF, an unfinished line kept for the next tick.
class LogFollower {
public:
  using Sink = std::function<void(std::vector<std::string>)>;
  LogFollower(std::filesystem::path path, Sink sink) : path_(std::move(path)), sink_(std::move(sink)) {}
  void tick();

private:
  std::filesystem::path path_;
  Sink sink_;
  int64_t offset_ = 0;
  std::string rest_;
};

// The last n lines of a log below 8 MiB; nothing for a larger or unreadable file.
std::vector<std::string> lastLinesOfFile(const std::filesystem::path& path, size_t n);

} // namespace fy
