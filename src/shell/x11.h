// The few X11 window operations the launcher needs for its browser window, over the EWMH protocol that
// every current window manager speaks.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

typedef struct _XDisplay Display; // keeps Xlib out of every includer

namespace fy::x11 {

using WindowId = unsigned long; // an X resource id

struct Trap; // what the process-wide error handlers record for one connection

// A private connection to the server named by DISPLAY. Errors on it never end the process: a request on a
// window that has gone away only makes that call report failure, and a lost server makes every later call
// fail quietly. Each operation is synchronous (the requests are flushed and their errors collected).
class Connection {
  struct Key {
    explicit Key() = default;
  };

public:
  // Null when DISPLAY is unset or the server cannot be reached.
  static std::unique_ptr<Connection> open();
  Connection(Key, Display* d, std::unique_ptr<Trap> trap); // through open only
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool lost() const;
  // Whether the server is still there, without waiting on it: reads what it has sent, and a closed
  // connection shows as lost.
  bool alive();

  // The first top-level client window whose title begins with `titlePrefix` and whose owner, by
  // _NET_WM_PID, is `pid`. Managed windows (_NET_CLIENT_LIST) are searched first, then the window tree,
  // which also holds windows that were withdrawn from the window manager.
  std::optional<WindowId> find(std::string_view titlePrefix, pid_t pid);

  std::optional<pid_t> pid(WindowId w);
  std::string title(WindowId w);       // _NET_WM_NAME, else WM_NAME, as UTF-8; empty when unreadable
  bool viewable(WindowId w);           // mapped and every ancestor mapped
  bool maximised(WindowId w);          // both maximised states
  bool minimised(WindowId w);          // _NET_WM_STATE_HIDDEN
  bool managed(WindowId w);            // listed in _NET_CLIENT_LIST
  bool supports(const char* atomName); // listed in the window manager's _NET_SUPPORTED

  // Requests; true when the server took them without error (the window manager acts on them later).
  bool maximise(WindowId w);
  bool withdraw(WindowId w); // unmaps it and tells the window manager, so it leaves the taskbar too
  bool show(WindowId w);     // maps, raises and asks the window manager to activate it
  // For a withdrawn window: the window manager takes its state from the window when it is mapped again.
  bool markMaximised(WindowId w);
  bool close(WindowId w); // asks the owner to close it, the way the window's close button would

private:
  unsigned long atom(const char* name);
  std::vector<unsigned long> longs(WindowId w, const char* property, const char* type);
  std::vector<WindowId> clientList();
  std::vector<WindowId> treeCandidates();
  bool sendToRoot(WindowId w, const char* messageType, const long (&data)[5]);
  bool settled(int errorsBefore); // flushes the requests; false when any failed or the server is gone

  Display* dpy_;
  std::unique_ptr<Trap> trap_;
  unsigned long root_;
  std::vector<std::pair<std::string, unsigned long>> atoms_;
};

} // namespace fy::x11
