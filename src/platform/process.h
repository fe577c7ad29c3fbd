// Starting helper programs with an argument vector, never through a shell.
#pragma once
#include "util/error.h"
#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fy {

// The absolute path of `name` found on PATH (an executable regular file); empty when absent.
std::filesystem::path findOnPath(const std::string& name);

// Runs argv[0] (a path or a name on PATH) with standard input and output on /dev/null and waits for it.
// Returns its exit code; a program still running at the limit is killed and reported as an error.
Result<int> runAndWait(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// Starts argv[0] (a path or a name on PATH) with its standard streams on /dev/null, no other descriptor of
// ours, a clean signal mask and default stop signals, without waiting for it. `what` names it in the error
// ("the browser /x").
Result<pid_t> spawnQuiet(const std::vector<std::string>& argv, const std::string& what = {});

// What a program printed on its standard output and error together, cut at `maxBytes`.
struct Captured {
  std::string output;
  int code = 0;          // the exit code; 128 + the signal when a signal ended it
  bool timedOut = false; // still running at the limit: it and everything it started were killed
};

// Runs argv[0] in a process group of its own with both output streams on one pipe, for at most `limit`.
// On time-out the whole group is killed and the program reaped, so nothing it started outlives the call.
Result<Captured> runCaptured(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                             size_t maxBytes);

// What a program started by startAndWatch did while it was watched.
struct Watched {
  bool running = false; // still running at the end of the watch: the caller owns `pid` and must reap it
  pid_t pid = 0;
  int code = 0; // the exit code when it ended; 128 + the signal when a signal ended it
};

// Starts argv[0] like runAndWait but only watches it for `watch`: returns as soon as it ends, or when the
// watch is over with the program left running.
Result<Watched> startAndWatch(const std::vector<std::string>& argv, std::chrono::milliseconds watch);

} // namespace fy
