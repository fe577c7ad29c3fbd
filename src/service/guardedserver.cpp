#include "service/guardedserver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fy {

namespace {

using namespace std::chrono_literals;

int pollFor(int sock, short events, std::chrono::milliseconds wait) {
  pollfd p{sock, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

std::chrono::milliseconds millis(time_t sec, time_t usec) {
  return std::chrono::milliseconds(sec * 1000 + usec / 1000);
}

// A connection's socket as the library reads and writes it. Every read and write waits at most its own
// time limit; the header phase as a whole is bounded by the guard.
class SocketStream : public httplib::Stream {
public:
  SocketStream(int sock, std::chrono::milliseconds readLimit, std::chrono::milliseconds writeLimit)
      : sock_(sock), readLimit_(readLimit), writeLimit_(writeLimit) {}

  bool is_readable() const override { return pollFor(sock_, POLLIN, readLimit_) > 0; }

  // Writable, and the peer has not hung up: a page that went away must end its event stream.
  bool is_writable() const override {
    if (pollFor(sock_, POLLOUT, writeLimit_) <= 0) return false;
    if (pollFor(sock_, POLLIN, 0ms) == 0) return true;
    char c;
    return ::recv(sock_, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) return -1;
    for (;;) {
      ssize_t n = ::recv(sock_, ptr, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (pollFor(sock_, POLLOUT, writeLimit_) <= 0) return -1;
    for (;;) {
      ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  socket_t socket() const override { return sock_; }

private:
  void address(bool peer, std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    auto* sa = reinterpret_cast<sockaddr*>(&a);
    if ((peer ? ::getpeername(sock_, sa, &len) : ::getsockname(sock_, sa, &len)) != 0) return;
    char host[NI_MAXHOST];
    if (::getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0) ip = host;
    if (a.ss_family == AF_INET) port = ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    if (a.ss_family == AF_INET6) port = ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  }

  int sock_;
  std::chrono::milliseconds readLimit_, writeLimit_;
};

} // namespace

ConnectionGuard::ConnectionGuard(std::chrono::milliseconds headerLimit) : limit_(headerLimit) {
  watcher_ = std::jthread([this](std::stop_token st) { watch(st); });
}

ConnectionGuard::~ConnectionGuard() {
  watcher_.request_stop();
  cv_.notify_all();
}

ConnectionGuard::Handle ConnectionGuard::add(int sock) {
  std::lock_guard lock(mu_);
  conns_.push_back({sock, Clock::now(), true, false});
  return std::prev(conns_.end());
}

void ConnectionGuard::remove(Handle h) {
  std::lock_guard lock(mu_);
  conns_.erase(h);
}

void ConnectionGuard::headerBegins(Handle h) {
  std::lock_guard lock(mu_);
  h->waiting = true;
  h->waitingSince = Clock::now();
}

void ConnectionGuard::headerDone(Handle h) {
  std::lock_guard lock(mu_);
  h->waiting = false;
}

void ConnectionGuard::cutLocked(Conn& c) {
  if (c.cut) return;
  c.cut = true;
  // Wakes the worker from its wait at once; the worker closes the socket itself.
  ::shutdown(c.sock, SHUT_RDWR);
}

bool ConnectionGuard::cutOldestWaiting() {
  std::lock_guard lock(mu_);
  Conn* oldest = nullptr;
  for (auto& c : conns_)
    if (c.waiting && !c.cut && (!oldest || c.waitingSince < oldest->waitingSince)) oldest = &c;
  if (!oldest) return false;
  cutLocked(*oldest);
  return true;
}

void ConnectionGuard::cutAll() {
  std::lock_guard lock(mu_);
  for (auto& c : conns_)
    cutLocked(c);
}

void ConnectionGuard::setHeaderLimit(std::chrono::milliseconds limit) {
  std::lock_guard lock(mu_);
  limit_ = limit;
}

std::chrono::milliseconds ConnectionGuard::headerLimit() {
  std::lock_guard lock(mu_);
  return limit_;
}

void ConnectionGuard::watch(std::stop_token st) {
  std::unique_lock lock(mu_);
  while (!st.stop_requested()) {
    auto now = Clock::now();
    for (auto& c : conns_)
      if (c.waiting && now - c.waitingSince >= limit_) cutLocked(c);
    cv_.wait_for(lock, st, std::min<std::chrono::milliseconds>(limit_ / 4, 250ms), [] { return false; });
  }
}

ConnectionPool::ConnectionPool(size_t workers, std::function<void()> onFull) : onFull_(std::move(onFull)) {
  for (size_t i = 0; i < workers; ++i)
    threads_.emplace_back([this] { work(); });
}

ConnectionPool::~ConnectionPool() {
  shutdown();
}

void ConnectionPool::enqueue(std::function<void()> fn) {
  bool full;
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(fn));
    full = busy_ + jobs_.size() > threads_.size();
  }
  cv_.notify_one();
  // Called on the accepting thread, so a flood of slow connections makes room as fast as it arrives.
  if (full && onFull_) onFull_();
}

void ConnectionPool::shutdown() {
  {
    std::lock_guard lock(mu_);
    if (shutdown_ && threads_.empty()) return;
    shutdown_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void ConnectionPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return shutdown_ || !jobs_.empty(); });
    if (jobs_.empty()) return; // shut down with nothing left
    auto fn = std::move(jobs_.front());
    jobs_.pop_front();
    ++busy_;
    lock.unlock();
    fn();
    lock.lock();
    --busy_;
  }
}

GuardedServer::GuardedServer() : guard_(std::chrono::seconds(10)) {
  new_task_queue = [this] { return new ConnectionPool(48, [this] { guard_.cutOldestWaiting(); }); };
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  auto h = guard_.add(sock);
  SocketStream strm(sock, millis(read_timeout_sec_, read_timeout_usec_),
                    millis(write_timeout_sec_, write_timeout_usec_));
  bool ok = true;
  for (size_t left = keep_alive_max_count_; left > 0; --left) {
    if (left != keep_alive_max_count_) {
      // Idle between requests: up to the keep-alive time, in slices so a closing server is noticed. An idle
      // connection may be cut to make room like one in its header phase.
      guard_.headerBegins(h);
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
      int r = 0;
      while (svr_sock_ != INVALID_SOCKET && std::chrono::steady_clock::now() < until &&
             (r = pollFor(sock, POLLIN, 100ms)) == 0) {
      }
      if (r <= 0 || svr_sock_ == INVALID_SOCKET) break;
      guard_.headerBegins(h); // the header's own deadline starts with its first byte
    }
    bool closed = false;
    ok = process_request(strm, left == 1, closed, [&](httplib::Request&) { guard_.headerDone(h); });
    if (!ok || closed) break;
  }
  guard_.remove(h);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

} // namespace fy
