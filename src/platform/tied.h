// Starting a program whose life is tied to the launcher's: it is killed when the launcher ends, however
// the launcher ends, and it inherits nothing of the launcher but its standard streams.
#pragma once
#include "util/error.h"

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fy {

struct TiedProcess {
  pid_t pid = 0;
  int pidfd = -1; // stays valid after the process ends, until closed; the owner closes it
};

// Starts `program` with `argv` (argv[0] included) and `env` ("NAME=value" entries) in `dir`, standard input
// on /dev/null and both output streams on `out`. The child is made by one spawner thread that lives as long
// as the process, since the parent-death signal fires when the creating thread ends, not the process.
Result<TiedProcess> spawnTied(const std::filesystem::path& program, const std::vector<std::string>& argv,
                              const std::vector<std::string>& env, const std::filesystem::path& dir, int out);

// Waits for the process to end without reaping it: until it is reaped its pid cannot be reused. Then the
// caller reaps it with reapTied. Returns the exit code, -1 when a signal ended it or the wait failed.
int waitTied(const TiedProcess& p);
void reapTied(TiedProcess& p);

// Sends SIGKILL through the pidfd; false when it could not be sent (already gone).
bool killTied(const TiedProcess& p);

} // namespace fy
