// Short background threads of one owner: each finished one is joined when the next starts, and all of them
// when the owner closes, so none is left unjoined for the life of the process.
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace fy {

// Sleeps until the time passes or the token stops; false when it stopped.
inline bool sleepFor(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

// A token that stops when either of two others does (a job's own stop and the owner's quit, say).
class EitherStop {
public:
  EitherStop(std::stop_token a, std::stop_token b)
      : a_(std::move(a), Request{&source_}), b_(std::move(b), Request{&source_}) {}
  EitherStop(const EitherStop&) = delete;
  EitherStop& operator=(const EitherStop&) = delete;
  std::stop_token token() const { return source_.get_token(); }

private:
  struct Request {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };
  std::stop_source source_; // declared first: the callbacks use it
  std::stop_callback<Request> a_, b_;
};

// Calls fn(i) for every i below n on `threads` threads (this one among them), each taking the next index as
// it finishes; a stop leaves the indices not yet taken untouched. For work that waits on the disk or the
// CPU, not for work that may block for long.
inline void parallelFor(size_t n, unsigned threads, std::stop_token stop,
                        const std::function<void(size_t)>& fn) {
  std::atomic<size_t> next{0};
  auto run = [&] {
    for (size_t i; !stop.stop_requested() && (i = next.fetch_add(1)) < n;)
      fn(i);
  };
  std::vector<std::jthread> helpers;
  for (unsigned t = 1; t < threads && t < n; ++t)
    helpers.emplace_back(run);
  run();
}

// Threads for work bound by the CPU or the disk: one per core.
inline unsigned coreCount() {
  return std::max(1u, std::thread::hardware_concurrency());
}

class Jobs {
public:
  Jobs() = default;
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;
  ~Jobs() { close(); }

  // Starts `fn` on a thread of its own; false (and nothing started) once closed.
  bool start(std::function<void(std::stop_token)> fn) {
    std::vector<Job> finished;
    std::lock_guard lock(mu_);
    if (closed_) return false;
    std::erase_if(jobs_, [&](Job& j) {
      if (!j.done->load()) return false;
      finished.push_back(std::move(j));
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    jobs_.push_back({done, std::jthread([fn = std::move(fn), done](std::stop_token st) {
                       fn(st);
                       done->store(true);
                     })});
    return true; // `finished` is joined on the way out; those threads have already ended
  }

  // Refuses new jobs, asks the running ones to stop and joins them all.
  void close() {
    std::vector<Job> all;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      all = std::move(jobs_);
    }
    for (auto& j : all)
      j.thread.request_stop();
    all.clear(); // joins
  }

private:
  struct Job {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex mu_;
  std::vector<Job> jobs_;
  bool closed_ = false;
};

} // namespace fy
