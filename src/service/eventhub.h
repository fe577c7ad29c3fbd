// Named events to every open page. Publishing never waits for a slow page: an event that does not fit into
// a page's queue is dropped for that page, which is safe because every change also sends a whole snapshot.
#pragma once
#include "util/json.h"
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace fy {

struct sseEvent {
  std::string name;
  std::string data; // compact JSON
};

// One page's queue; exactly one reader (its stream handler).
class EventQueue {
public:
  static constexpr size_t kCapacity = 64;

  bool offer(const sseEvent& e); // false when full
  // Waits until an event arrives, the deadline passes or `stop` returns true; nullopt without an event.
  std::optional<sseEvent> wait(std::chrono::steady_clock::time_point deadline,
                               const std::function<bool()>& stop);
  void wake(); // makes a waiting reader check its stop condition now

private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<sseEvent> q_;
};

struct EventStats {
  size_t subscribers = 0;
  bool ever = false;
  std::chrono::steady_clock::time_point changed;
};

class EventHub {
public:
  EventHub();

  // Encodes once; a value that cannot be encoded is dropped silently.
  void Publish(const std::string& name, const json::OJson& value);
  void PublishRaw(const std::string& name, std::string compactJSON);

  struct Subscription {
    std::shared_ptr<EventQueue> queue;
    std::function<void()> release; // idempotent
  };
  Subscription Subscribe();
  EventStats Stats() const;
  // Wakes every reader (used at shutdown so streams notice promptly).
  void WakeAll();

private:
  mutable std::mutex mu;
  std::set<std::shared_ptr<EventQueue>> subs;
  bool ever = false;
  std::chrono::steady_clock::time_point changed;
};

} // namespace fy
