// The browser profile's lock: which browser process holds the profile, and ending one that a killed
// launcher left behind.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace fy {

// A browser that holds `profile` (its SingletonLock names this host and the process), still runs, was started
// on that profile (so a stale lock whose number now belongs to another program is never taken for it), and
// was not started by a running launcher (its parent runs another program than this one). Such a browser is
// left over from a launcher that was killed: it would take every later start on the profile for itself,
// with a window we cannot tell for ours.
std::optional<pid_t> leftoverBrowser(const std::filesystem::path& profile);

// Ends the leftover browser of `profile`, if there is one: SIGTERM, then SIGKILL when it is still there after
// `grace`. Returns whether there was one.
bool endLeftoverBrowser(const std::filesystem::path& profile, std::chrono::milliseconds grace);

} // namespace fy
