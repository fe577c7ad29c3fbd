// Helpers for tests only: temporary folders and scoped environment variables.
#pragma once
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fy::testing {

class TempDir {
public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fy-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
  std::filesystem::path path_;
};

// Sets (or with nullopt, unsets) an environment variable for the life of the object.
class ScopedEnv {
public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

// Runs `body` in a forked child and reports whether it ended by itself within `limit` (a child that hangs,
// as a deadlock would, is killed). The child must be forked before the test starts threads of its own.
inline bool finishesWithin(const std::function<void()>& body, std::chrono::milliseconds limit) {
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return false;
}

// The shared sample folder (real files of outside formats), when present.
inline std::optional<std::filesystem::path> sharedFixtures() {
#ifdef FY_SHARED_DIR
  auto p = std::filesystem::path(FY_SHARED_DIR) / "fixtures";
#else
  std::filesystem::path p;
#endif
  if (!std::filesystem::is_directory(p)) return std::nullopt;
  return p;
}

} // namespace fy::testing
