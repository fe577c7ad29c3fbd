/*
 * Fans named JSON events out to one bounded queue per open page. Publish encodes a value once, and
 * PublishRaw offers the same event to every subscribed queue under the hub's lock; a full queue
 * refuses the event instead of blocking. Subscribe registers a new queue and hands back a release
 * that removes it at most once, and both update the time Stats reports.
 */
#include "service/eventhub.h"

namespace fy {

bool EventQueue::offer(const sseEvent& e) {
  {
    std::lock_guard lock(mu_);
    if (q_.size() >= kCapacity) return false;
    q_.push_back(e);
  }
  // The reader is woken after the queue's lock is dropped, so it can take the event at once.
  cv_.notify_one();
  return true;
}

std::optional<sseEvent> EventQueue::wait(std::chrono::steady_clock::time_point deadline,
                                         const std::function<bool()>& stop) {
  std::unique_lock lock(mu_);
  // Short slices so a closed connection or a shutdown is noticed without an event.
  while (q_.empty()) {
    if (stop) {
      // The check may wait on the page's connection; publishers must never wait on it with us.
      lock.unlock();
      bool stopped = stop();
      lock.lock();
      if (stopped) return std::nullopt;
      if (!q_.empty()) break;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    // Waits at most 250 ms at a time: with a deadline one second away, the loop checks stop about
    // four times.
    cv_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(250)));
  }
  sseEvent e = std::move(q_.front());
  q_.pop_front();
  return e;
}

void EventQueue::wake() {
  cv_.notify_all();
}

EventHub::EventHub() : changed(std::chrono::steady_clock::now()) {}

void EventHub::Publish(const std::string& name, const json::OJson& value) {
  std::string data;
  try {
    data = json::writeCompact(value);
  } catch (...) {
    return; // a value that cannot be encoded is no event
  }
  PublishRaw(name, std::move(data));
}

void EventHub::PublishRaw(const std::string& name, std::string compactJSON) {
  sseEvent e{name, std::move(compactJSON)};
  std::lock_guard lock(mu);
  for (const auto& q : subs)
    q->offer(e);
}

EventHub::Subscription EventHub::Subscribe() {
  auto q = std::make_shared<EventQueue>();
  {
    std::lock_guard lock(mu);
    subs.insert(q);
    ever = true;
    changed = std::chrono::steady_clock::now();
  }
  auto released = std::make_shared<std::once_flag>();
  // The release captures the hub, so it must run before the hub is destroyed; the once_flag makes
  // every later call do nothing.
  return {q, [this, q, released] {
            std::call_once(*released, [&] {
              std::lock_guard lock(mu);
              if (subs.erase(q)) changed = std::chrono::steady_clock::now();
            });
          }};
}

EventStats EventHub::Stats() const {
  std::lock_guard lock(mu);
  return {subs.size(), ever, changed};
}

void EventHub::WakeAll() {
  std::lock_guard lock(mu);
  for (const auto& q : subs)
    q->wake();
}

} // namespace fy
