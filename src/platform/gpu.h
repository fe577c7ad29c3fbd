// Which graphics card a program should use, as the system's switcheroo service tells it.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace fy {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// The environment variables that put a program on the first graphics card that is not the system's default,
// as net.hadess.SwitcherooControl on the system bus (or on `busAddress`) lists them. Empty when the service
// is absent, lists one card only, or does not answer within a second.
EnvPairs fasterGPUEnvironment(const std::string& busAddress = {});

} // namespace fy
