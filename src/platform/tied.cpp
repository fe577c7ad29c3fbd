/*
 * Starts child programs whose life is tied to the launcher's, then waits on, kills and reaps them
 * through pidfds. spawnTied packs a Request and hands it to the Spawner's single detached thread,
 * which runs forkOne while the caller blocks on the Request's promise. In the child, childSide
 * resets signals and descriptors and calls execve; a close-on-exec error pipe tells the parent
 * whether that failed, since end-of-file means the exec happened. The pidfd opened afterwards lets
 * waitTied, killTied and reapTied reach that exact process even if its pid is reused; waitTied
 * comes before reapTied, which closes the pidfd.
 */
#include "platform/tied.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fy {

namespace {

// Returns -1 with errno set on failure, which forkOne checks right after the fork.
int pidfdOpen(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Everything the child needs, built before the fork: after it only async-signal-safe calls are allowed.
struct Request {
  std::string program, dir;
  std::vector<std::string> argv, env;
  int out = -1;
  std::promise<Result<TiedProcess>> done;
};

[[noreturn]] void childSide(const char* program, char* const* argv, char* const* envp, const char* dir,
                            int out, pid_t parent, int errPipe) {
  auto die = [&](int code) {
    int e = errno;
    (void)!::write(errPipe, &e, sizeof e);
    ::_exit(code);
  };
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die(127);
  // The launcher may have ended between the fork and the line above: then no signal will come.
  if (::getppid() != parent) ::_exit(127);
  // A blocked mask and ignored dispositions survive execve, so whatever the spawner thread
  // inherited is reset here rather than passed on to the program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  int in = ::open("/dev/null", O_RDONLY);
  if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) die(127);
  if (::chdir(dir) != 0) die(127);
  // The error pipe must survive until the exec, which its close-on-exec flag ends.
  if (errPipe > 3) {
    // Moving the write end to descriptor 3 keeps it out of the close_range below, which closes
    // everything from 4 up.
    if (::dup2(errPipe, 3) < 0) die(127);
    errPipe = 3;
  }
  ::fcntl(3, F_SETFD, FD_CLOEXEC);
  ::close_range(4, ~0U, 0);
  ::execve(program, argv, envp);
  // Reached only when execve returned, so the errno sent through the pipe is its failure, for
  // example ENOENT for a missing program.
  die(127);
  ::_exit(127);
}

Result<TiedProcess> forkOne(Request& r) {
  // These pointers are built before the fork because the child may not allocate; they point into
  // r's strings, which the child has in its copy of memory.
  std::vector<char*> argv, envp;
  for (auto& a : r.argv)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : r.env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  int errPipe[2];
  // Both ends are close-on-exec, so a successful exec closes the child's write end and the
  // parent's read sees end-of-file.
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return fail(std::string("could not start: ") + std::strerror(errno));
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    return fail(r.program + ": " + std::strerror(e));
  }
  if (pid == 0)
    childSide(r.program.c_str(), argv.data(), envp.data(), r.dir.c_str(), r.out, parent, errPipe[1]);
  ::close(errPipe[1]);
  int childErr = 0;
  ssize_t n;
  // Zero bytes read means the exec succeeded; a full int means the child reported an errno and has
  // already exited.
  do
    n = ::read(errPipe[0], &childErr, sizeof childErr);
  while (n < 0 && errno == EINTR);
  ::close(errPipe[0]);
  // Reaps the child that exited with 127 so that it is not left as a zombie.
  if (n == sizeof childErr) {
    ::waitpid(pid, nullptr, 0);
    return fail(r.program + ": " + std::strerror(childErr));
  }
  TiedProcess p{pid, pidfdOpen(pid)};
  if (p.pidfd < 0) {
    // Without a pidfd the game could not be stopped safely: it is not left running unmanaged.
    int e = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail(std::string("could not watch the game: ") + std::strerror(e));
  }
  return p;
}

// The one thread that creates tied children. It is never ended: its end is the launcher's end.
class Spawner {
public:
  static Spawner& get() {
    // Allocated and never deleted, so the mutex, condition variable and queue outlive static
    // destruction while the detached thread still waits on them.
    static Spawner* s = new Spawner();
    return *s;
  }
  Result<TiedProcess> run(Request r) {
    auto f = r.done.get_future();
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(r));
    }
    cv_.notify_one();
    // Blocks until the spawner thread has called set_value with forkOne's result.
    return f.get();
  }

private:
  Spawner() {
    std::thread([this] {
      for (;;) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !queue_.empty(); });
        Request r = std::move(queue_.front());
        queue_.pop_front();
        // Unlocked before forking, so other callers can queue their requests while a fork is
        // running.
        lock.unlock();
        r.done.set_value(forkOne(r));
      }
    }).detach();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Request> queue_;
};

} // namespace

Result<TiedProcess> spawnTied(const std::filesystem::path& program, const std::vector<std::string>& argv,
                              const std::vector<std::string>& env, const std::filesystem::path& dir,
                              int out) {
  if (argv.empty()) return fail("nothing to run");
  Request r;
  r.program = program.string();
  r.argv = argv;
  r.env = env;
  r.dir = dir.string();
  r.out = out;
  return Spawner::get().run(std::move(r));
}

int waitTied(const TiedProcess& p) {
  siginfo_t info{};
  for (;;) {
    // WNOWAIT leaves the ended child a zombie, so its pid stays taken until reapTied.
    if (::waitid(P_PIDFD, static_cast<id_t>(p.pidfd), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno != EINTR) return -1;
  }
  // A normal exit(3) gives 3; a child ended by SIGKILL reports CLD_KILLED and gives -1.
  return info.si_code == CLD_EXITED ? info.si_status : -1;
}

void reapTied(TiedProcess& p) {
  if (p.pidfd < 0) return;
  siginfo_t info{};
  // Retries only on EINTR; any other error falls through, and the pidfd is closed all the same.
  while (::waitid(P_PIDFD, static_cast<id_t>(p.pidfd), &info, WEXITED) != 0 && errno == EINTR) {
  }
  ::close(p.pidfd);
  p.pidfd = -1;
}

bool killTied(const TiedProcess& p) {
  if (p.pidfd < 0) return false;
  // Fails with ESRCH once the process has ended, even before it is reaped.
  return ::syscall(SYS_pidfd_send_signal, p.pidfd, SIGKILL, nullptr, 0) == 0;
}

} // namespace fy
