/*
 * Sets a terminate handler and a handler for five fatal signals, and both follow the same path:
 * the title, a one-line reason and a backtrace go to standard error, endBrowsersNow ends the
 * browser, and the process exits with code 1 without running destructors or atexit handlers.
 */
#include "app/entry.h"

#include "shell/browser.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <typeinfo>
#include <unistd.h>

namespace fy {

namespace {

constexpr const char* kTitle = "Ferrowynd Launcher crashed";

// Loops over partial writes and gives up silently on an error or a zero-byte write; it only calls
// write(2), so the signal handler can use it too.
void writeErr(const char* s) {
  size_t n = std::strlen(s);
  while (n > 0) {
    ssize_t w = ::write(STDERR_FILENO, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

void printTrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

[[noreturn]] void onTerminate() {
  std::string what = "unknown failure";
  // With no active exception, as when std::terminate is called directly, or with one not derived
  // from std::exception, the text stays "unknown failure".
  if (auto ep = std::current_exception()) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
  }
  writeErr(kTitle);
  writeErr("\n");
  writeErr(what.c_str());
  writeErr("\n\n");
  printTrace();
  endBrowsersNow(); // it would keep our browser profile from the next start
  std::_Exit(1);
}

// Only async-signal-safe calls here.
void onSignal(int sig) {
  writeErr(kTitle);
  writeErr("\n");
  writeErr(sig == SIGSEGV  ? "segmentation fault"
           : sig == SIGBUS ? "bus error"
           : sig == SIGFPE ? "arithmetic error"
           : sig == SIGILL ? "illegal instruction"
                           : "aborted");
  writeErr("\n\n");
  printTrace();
  endBrowsersNow();
  ::_exit(1);
}

} // namespace

void installCrashHandler() {
  std::set_terminate(onTerminate);
  // Warm up backtrace so its first use inside a signal handler does not allocate.
  void* frames[1];
  ::backtrace(frames, 1);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // SA_RESETHAND puts the default action back on entry, so a second fault inside the handler ends
  // the process instead of looping.
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    ::sigaction(sig, &sa, nullptr);
}

} // namespace fy
