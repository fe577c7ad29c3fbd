// The game's command line built from the installed client, a Java 8 and the player's settings, and the game
// process started with its output in a log and its life tied to the launcher's.
#pragma once
#include "install/download.h"
#include "install/java.h"
#include "startup/settings.h"
#include "util/error.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fy {

// Receives the game's exit code exactly once.
class ExitChannel {
public:
  void send(int code);
  int wait();
  std::optional<int> waitFor(std::chrono::milliseconds limit);

private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<int> code_;
};

struct GameStart {
  std::shared_ptr<ExitChannel> exit;
  std::filesystem::path logPath;
};

struct LaunchPlan {
  std::string Java;
  std::vector<std::string> Args;
  std::string Dir;
  std::vector<std::string> Env; // the game's whole environment, "NAME=value"

  LaunchPlan WithServer(const std::string& host, int port) const;
  // Truncates logs/launcher-game.log, writes the command line into it and starts the game writing after it.
  Result<GameStart> Start() const;
};

inline constexpr const char* kDefaultGameArguments =
    "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory} --assetsDir "
    "${assets_root} --assetIndex ${assets_index_name} --uuid ${auth_uuid} --accessToken ${auth_access_token} "
    "--userProperties ${user_properties} --userType ${user_type}";
inline constexpr const char* kPerfMarkerText =
    "Performance options were applied once by the Ferrowynd launcher.\n";

Result<LaunchPlan> BuildLaunch(const Installer& in, const JavaInfo& java, const Settings& s);

// The arguments joined by blanks, the class path after "-cp" counted instead of shown.
std::string redactArgs(const std::vector<std::string>& args);

// The four options.txt lines that make the old game run well, applied once per game folder.
Result<> ApplyPerformanceDefaults(const Installer& in);

// The game's environment: ours, plus what selects the faster graphics card when the system offers one and
// the player has not chosen already. `gpuEnv` is that card's variables ("NAME", "value" pairs).
std::vector<std::string> gameEnvironment(const EnvPairs& gpuEnv);

// The current game, when one runs.
bool StopGame();
void setGamePriority(const std::string& priority);
bool gameRunning();

} // namespace fy
