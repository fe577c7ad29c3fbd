// Starting helper programs with an argument vector, never through a shell.
#pragma once
#include "util/error.h"
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace fy {

// The absolute path of `name` found on PATH (an executable regular file); empty when absent.
std::filesystem::path findOnPath(const std::string& name);

// Runs argv[0] (a path or a name on PATH) with standard input and output on /dev/null and waits for it.
// Returns its exit code; a program still running at the limit is killed and reported as an error.
Result<int> runAndWait(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

} // namespace fy
