// A file descriptor that is closed when its holder goes.
#pragma once
#include <unistd.h>
#include <utility>

namespace fy {

struct Fd {
  int fd = -1;

  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd; }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Closes now and reports the result, so that close errors are not lost.
  int close() {
    int r = ::close(fd);
    fd = -1;
    return r;
  }
};

} // namespace fy
