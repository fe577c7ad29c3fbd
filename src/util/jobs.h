// Short background threads of one owner: each finished one is joined when the next starts, and all of them
// when the owner closes, so none is left unjoined for the life of the process.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace fy {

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
