#include "shell/x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <poll.h>

namespace fy::x11 {

struct Trap {
  int errors = 0; // only touched on the thread that is using the connection
  bool lost = false;
};

namespace {

// Xlib's handlers are process-wide and its defaults end the process. Ours take over only for our own
// connections and hand every other connection's errors to whatever handler was there before.
std::mutex gTrapsMu;
std::map<Display*, Trap*> gTraps;
std::atomic<XErrorHandler> gPreviousError{nullptr};
std::atomic<XIOErrorHandler> gPreviousLost{nullptr};

Trap* trapOf(Display* d) {
  std::lock_guard lock(gTrapsMu);
  auto it = gTraps.find(d);
  return it == gTraps.end() ? nullptr : it->second;
}

int onError(Display* d, XErrorEvent* e) {
  if (Trap* t = trapOf(d)) {
    ++t->errors;
    return 0;
  }
  XErrorHandler previous = gPreviousError.load();
  return previous ? previous(d, e) : 0;
}

// Returning from the process-wide handler lets Xlib go on to the connection's own exit handler, which for
// ours returns as well; the connection is then dead and every call on it fails.
int onLost(Display* d) {
  if (Trap* t = trapOf(d)) {
    t->lost = true;
    return 0;
  }
  XIOErrorHandler previous = gPreviousLost.load();
  return previous ? previous(d) : 0;
}

void stayAlive(Display*, void* trap) {
  static_cast<Trap*>(trap)->lost = true;
}

// Installed again for each connection, since other code in the process may have set its own meanwhile.
void installHandlers() {
  if (XErrorHandler prev = XSetErrorHandler(onError); prev != onError) gPreviousError = prev;
  if (XIOErrorHandler prev = XSetIOErrorHandler(onLost); prev != onLost) gPreviousLost = prev;
}

struct XFreer {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};
template <class T> using XPtr = std::unique_ptr<T, XFreer>;

bool contains(const std::vector<unsigned long>& v, unsigned long x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

} // namespace

std::unique_ptr<Connection> Connection::open() {
  installHandlers();
  Display* d = XOpenDisplay(nullptr); // nullptr: the server named by DISPLAY
  if (!d) return nullptr;
  auto trap = std::make_unique<Trap>();
  XSetIOErrorExitHandler(d, stayAlive, trap.get());
  {
    std::lock_guard lock(gTrapsMu);
    gTraps[d] = trap.get();
  }
  return std::make_unique<Connection>(Key{}, d, std::move(trap));
}

Connection::Connection(Key, Display* d, std::unique_ptr<Trap> trap)
    : dpy_(d), trap_(std::move(trap)), root_(DefaultRootWindow(d)) {}

Connection::~Connection() {
  // Still registered while closing: the close flushes requests whose errors must stay trapped.
  XCloseDisplay(dpy_);
  std::lock_guard lock(gTrapsMu);
  // The same address may already belong to a connection opened since on another thread.
  if (auto it = gTraps.find(dpy_); it != gTraps.end() && it->second == trap_.get()) gTraps.erase(it);
}

bool Connection::lost() const {
  return trap_->lost;
}

bool Connection::alive() {
  if (lost()) return false;
  pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
  if (::poll(&p, 1, 0) > 0) {
    // Reading is what lets Xlib see the end of the connection. Nothing was asked for, so whatever events
    // came are only dropped.
    while (!lost() && XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
    }
  }
  return !lost();
}

unsigned long Connection::atom(const char* name) {
  for (const auto& [n, a] : atoms_)
    if (n == name) return a;
  Atom a = lost() ? None : XInternAtom(dpy_, name, False);
  if (a != None) atoms_.emplace_back(name, a);
  return a;
}

std::vector<unsigned long> Connection::longs(WindowId w, const char* property, const char* type) {
  if (lost()) return {};
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  int rc = XGetWindowProperty(dpy_, w, atom(property), 0, 65536, False, atom(type), &actualType, &format,
                              &count, &after, &raw);
  XPtr<unsigned char> data(raw);
  if (rc != Success || !data || format != 32) return {};
  // Xlib hands 32-bit items back as longs whatever the width of long.
  const auto* items = reinterpret_cast<const unsigned long*>(data.get());
  return {items, items + count};
}

std::vector<WindowId> Connection::clientList() {
  return longs(root_, "_NET_CLIENT_LIST", "WINDOW");
}

// Top-level windows are the root's children, or one level further down under a window manager's frames.
std::vector<WindowId> Connection::treeCandidates() {
  std::vector<WindowId> out;
  auto children = [&](WindowId parent) {
    std::vector<WindowId> kids;
    Window rootRet = 0, parentRet = 0;
    Window* raw = nullptr;
    unsigned int n = 0;
    if (!lost() && XQueryTree(dpy_, parent, &rootRet, &parentRet, &raw, &n)) {
      XPtr<Window> list(raw);
      if (list) kids.assign(list.get(), list.get() + n);
    }
    return kids;
  };
  for (WindowId top : children(root_)) {
    out.push_back(top);
    for (WindowId inner : children(top))
      out.push_back(inner);
  }
  return out;
}

std::optional<WindowId> Connection::find(std::string_view titlePrefix, pid_t owner) {
  if (owner <= 0) return std::nullopt;
  auto matches = [&](WindowId w) { return pid(w) == owner && title(w).starts_with(titlePrefix); };
  for (WindowId w : clientList())
    if (matches(w)) return w;
  for (WindowId w : treeCandidates())
    if (matches(w)) return w;
  return std::nullopt;
}

std::optional<pid_t> Connection::pid(WindowId w) {
  auto v = longs(w, "_NET_WM_PID", "CARDINAL");
  if (v.empty()) return std::nullopt;
  return static_cast<pid_t>(v[0]);
}

std::string Connection::title(WindowId w) {
  if (lost()) return {};
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  int rc = XGetWindowProperty(dpy_, w, atom("_NET_WM_NAME"), 0, 4096, False, atom("UTF8_STRING"), &actualType,
                              &format, &count, &after, &raw);
  XPtr<unsigned char> data(raw);
  if (rc == Success && data && format == 8)
    return std::string(reinterpret_cast<const char*>(data.get()), count);
  if (lost()) return {};

  // Older clients only set WM_NAME, in Latin-1 or compound text.
  XTextProperty prop{};
  if (!XGetWMName(dpy_, w, &prop)) return {};
  XPtr<unsigned char> value(prop.value);
  if (!value) return {};
  char** list = nullptr;
  int n = 0;
  std::string out;
  if (Xutf8TextPropertyToTextList(dpy_, &prop, &list, &n) >= Success && list) {
    if (n > 0 && list[0]) out = list[0];
    XFreeStringList(list);
  }
  return out;
}

bool Connection::viewable(WindowId w) {
  XWindowAttributes a{};
  return !lost() && XGetWindowAttributes(dpy_, w, &a) != 0 && a.map_state == IsViewable;
}

bool Connection::maximised(WindowId w) {
  auto state = longs(w, "_NET_WM_STATE", "ATOM");
  return contains(state, atom("_NET_WM_STATE_MAXIMIZED_VERT")) &&
         contains(state, atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
}

bool Connection::minimised(WindowId w) {
  return contains(longs(w, "_NET_WM_STATE", "ATOM"), atom("_NET_WM_STATE_HIDDEN"));
}

bool Connection::managed(WindowId w) {
  return contains(clientList(), w);
}

bool Connection::supports(const char* atomName) {
  return contains(longs(root_, "_NET_SUPPORTED", "ATOM"), atom(atomName));
}

bool Connection::settled(int errorsBefore) {
  if (lost()) return false;
  XSync(dpy_, False);
  return !lost() && trap_->errors == errorsBefore;
}

// Window manager requests go to the root as client messages about the window (EWMH).
bool Connection::sendToRoot(WindowId w, const char* messageType, const long (&data)[5]) {
  if (lost()) return false;
  int before = trap_->errors;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = atom(messageType);
  ev.xclient.format = 32;
  for (int i = 0; i < 5; ++i)
    ev.xclient.data.l[i] = data[i];
  XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  return settled(before);
}

constexpr long kAdd = 1;        // _NET_WM_STATE_ADD
constexpr long kFromPager = 2;  // source indication: a direct user request, which focus-stealing rules allow
constexpr long kFromClient = 1; // source indication: an ordinary application

bool Connection::maximise(WindowId w) {
  if (lost()) return false;
  long vert = static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_VERT"));
  long horz = static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
  return sendToRoot(w, "_NET_WM_STATE", {kAdd, vert, horz, kFromClient, 0});
}

bool Connection::withdraw(WindowId w) {
  if (lost()) return false;
  int before = trap_->errors;
  XWithdrawWindow(dpy_, w, DefaultScreen(dpy_));
  return settled(before);
}

bool Connection::show(WindowId w) {
  if (lost()) return false;
  int before = trap_->errors;
  XMapRaised(dpy_, w);
  if (!settled(before)) return false;
  return sendToRoot(w, "_NET_ACTIVE_WINDOW", {kFromPager, CurrentTime, 0, 0, 0});
}

bool Connection::markMaximised(WindowId w) {
  if (lost()) return false;
  auto state = longs(w, "_NET_WM_STATE", "ATOM");
  for (const char* name : {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"})
    if (!contains(state, atom(name))) state.push_back(atom(name));
  int before = trap_->errors;
  XChangeProperty(dpy_, w, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(state.data()), static_cast<int>(state.size()));
  return settled(before);
}

bool Connection::close(WindowId w) {
  if (lost()) return false;
  // A withdrawn window is no longer the window manager's, so only its owner can be asked.
  if (supports("_NET_CLOSE_WINDOW") && managed(w))
    return sendToRoot(w, "_NET_CLOSE_WINDOW", {CurrentTime, kFromPager, 0, 0, 0});

  Atom* raw = nullptr;
  int n = 0;
  if (!XGetWMProtocols(dpy_, w, &raw, &n)) return false;
  XPtr<Atom> protocols(raw);
  Atom del = atom("WM_DELETE_WINDOW");
  if (!protocols || std::find(protocols.get(), protocols.get() + n, del) == protocols.get() + n) return false;
  int before = trap_->errors;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = atom("WM_PROTOCOLS");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(del);
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy_, w, False, NoEventMask, &ev);
  return settled(before);
}

} // namespace fy::x11
