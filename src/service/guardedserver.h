// The HTTP server under the web mode, hardened against connections that hold workers without finishing a
// request: every request's header phase has one deadline (the library's own limit is per read, so a byte
// every few seconds would keep a worker for ever), and when every worker is taken the connection that has
// waited longest without sending a whole header is cut to make room.
#pragma once
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace fy {

// The open connections and their header deadlines, cut by a watchdog thread.
class ConnectionGuard {
public:
  using Clock = std::chrono::steady_clock;

  explicit ConnectionGuard(std::chrono::milliseconds headerLimit);
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  struct Conn {
    int sock = -1;
    Clock::time_point waitingSince{}; // when its header phase began
    bool waiting = false;             // in a header phase (or idle between requests)
    bool cut = false;
  };
  using Handle = std::list<Conn>::iterator;

  Handle add(int sock);
  // Unregisters; only after this may the socket be closed, so the watchdog never touches a reused number.
  void remove(Handle h);
  void headerBegins(Handle h);
  void headerDone(Handle h);
  // Cuts the connection that has waited longest in a header phase; false when none waits.
  bool cutOldestWaiting();
  // Cuts every connection (the server is closing).
  void cutAll();
  void setHeaderLimit(std::chrono::milliseconds limit);
  std::chrono::milliseconds headerLimit();

private:
  void watch(std::stop_token st);
  void cutLocked(Conn& c);

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::list<Conn> conns_;
  std::chrono::milliseconds limit_;
  std::jthread watcher_;
};

// A fixed set of workers that asks for room (`onFull`) when a connection arrives while all are busy.
class ConnectionPool : public httplib::TaskQueue {
public:
  ConnectionPool(size_t workers, std::function<void()> onFull);
  ~ConnectionPool() override;
  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

private:
  void work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  size_t busy_ = 0;
  bool shutdown_ = false;
  std::function<void()> onFull_;
  std::vector<std::thread> threads_;
};

class GuardedServer : public httplib::Server {
public:
  GuardedServer();
  ConnectionGuard& guard() { return guard_; }

private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionGuard guard_;
};

} // namespace fy
