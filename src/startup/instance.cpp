#include "startup/instance.h"

#include "util/files.h"
#include "util/url.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fy {

namespace {

using Clock = std::chrono::steady_clock;

// Owns the descriptor and closes it in the destructor, so every early return in postLoopback
// releases it.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Waits for `events` until the deadline; false on timeout or error.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // The time left is recomputed on each pass, so retries after EINTR never run past the
    // deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    // POLLHUP and POLLERR count as ready, so the caller's next send or recv reports the failure
    // instead of waiting out the deadline.
    return r > 0 && (p.revents & (events | POLLHUP | POLLERR));
  }
}

// A plain HTTP/1.1 POST with no body to 127.0.0.1, the whole exchange bounded by one deadline. Returns the
// status code, or 0 when nothing usable came back in time.
int postLoopback(int port, const std::string& target, const std::string& token, Clock::time_point deadline) {
  Socket s;
  // Non-blocking, so connect, send and recv can never block past the deadline.
  s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s.fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // With EINPROGRESS the socket becomes writable once the connect settles; SO_ERROR then tells
    // whether it succeeded, so a refused stale port fails at once.
    if (errno != EINPROGRESS || !waitFor(s.fd, POLLOUT, deadline)) return 0;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return 0;
  }
  std::string req = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nX-FY-Token: " + token + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  std::string_view rest = req;
  // send may accept only part of the request, so the rest is sent on later passes.
  while (!rest.empty()) {
    if (!waitFor(s.fd, POLLOUT, deadline)) return 0;
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in this process.
    ssize_t n = ::send(s.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return 0;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  std::string head;
  char buf[512];
  // Reads only until the first CRLF (the status line) or 4096 bytes; the headers and body are
  // never read.
  while (head.find("\r\n") == std::string::npos && head.size() < 4096) {
    if (!waitFor(s.fd, POLLIN, deadline)) return 0;
    ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return 0;
    }
    // The peer closed; whatever arrived so far is parsed.
    if (n == 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  // "HTTP/1.1 200 OK"
  if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) return 0;
  auto sp = head.find(' ');
  // For "HTTP/1.1 200 OK", sp is 8, and the digits at positions 9 to 11 give 200.
  if (sp == std::string::npos || sp + 4 > head.size()) return 0;
  int code = 0;
  for (size_t i = sp + 1; i < sp + 4; ++i) {
    if (head[i] < '0' || head[i] > '9') return 0;
    code = code * 10 + (head[i] - '0');
  }
  return code;
}

} // namespace

std::filesystem::path instancePath(const std::filesystem::path& gameRoot) {
  return gameRoot / "launcher-ui" / "instance.json";
}

Result<> writeInstance(const std::filesystem::path& gameRoot, int port, const std::string& token) {
  auto file = instancePath(gameRoot);
  FY_CHECK(makeDirs(file.parent_path(), 0700));
  // The current process id is stored with the port and token.
  instanceInfo info{port, token, static_cast<int>(::getpid())};
  auto tmp = file;
  tmp += ".tmp";
  // The JSON goes to the ".tmp" name first and replaceFile puts it in place with mode 0600.
  return replaceFile(file, tmp, json::toCompact(info), 0600);
}

void removeInstance(const std::filesystem::path& gameRoot) {
  std::error_code ec;
  // The error_code overload keeps a missing file from being reported, so calling this twice does
  // no harm.
  std::filesystem::remove(instancePath(gameRoot), ec);
}

bool signalRunningInstance(const std::filesystem::path& gameRoot, const std::optional<DeepLink>& link,
                           std::chrono::milliseconds limit) {
  // The deadline is fixed before the file is read, so the limit covers the whole hand-over.
  auto deadline = Clock::now() + limit;
  // At most 64 KiB is read from the file.
  auto bytes = readFile(instancePath(gameRoot), 64 * 1024);
  if (!bytes) return false;
  instanceInfo info;
  // A file that does not decode, or a port outside 1 to 65535, ends the hand-over before any
  // connection.
  if (!json::decodeOver(*bytes, info) || info.port <= 0 || info.port > 65535) return false;
  // The token goes into a header line: anything but plain hex would let the file shape the request.
  for (char c : info.token)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  std::string target = "/api/window/show";
  // The link is query-escaped, so its characters cannot break the request line.
  if (link) target += "?link=" + queryEscape(link->String());
  // Any other answer, such as 401 for a wrong token or 0 for no usable reply, gives false.
  return postLoopback(info.port, target, info.token, deadline) == 200;
}

} // namespace fy
