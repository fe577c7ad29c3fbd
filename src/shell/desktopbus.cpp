/*
 * Runs one thread that owns a user-session bus connection. Through it the code publishes a tray
 * item with a three-entry menu, registers that item with the tray watcher, and sends desktop
 * notifications. Start builds Impl, an eventfd and the thread, then waits briefly until the first
 * connection attempt settles. Public methods post closures onto a mutex-guarded job list and write
 * the eventfd, which wakes the thread's poll. The thread loops over four steps: dispatch bus
 * traffic, run jobs, retry registration, wait. Replies and signals come back as C callbacks that
 * reach Impl through userdata; callers share only the mutex-guarded fields and the atomic flags
 * with the thread.
 */
#include "shell/desktopbus.h"

#include "shell/trayicon.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

namespace fy {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// No call may keep the bus thread from serving the tray host for long.
constexpr uint64_t kCallTimeoutUsec = 3'000'000;
// How long run waits for sd_bus_is_ready before it gives up; until then it is also the poll
// deadline handed to waitForWork.
constexpr auto kConnectLimit = 3s;
// Start blocks its caller at most this long waiting for settled, then returns even if the tray
// host question is still open.
constexpr auto kStartWait = 1s;
// Long enough to hand a last notification to the broker, short enough not to delay quitting.
constexpr auto kFarewell = 500ms;
// A watcher takes its name a moment before it serves its object; registering in that gap fails.
constexpr auto kRegisterRetry = 200ms;
// onRegistered schedules retry n after kRegisterRetry * 2^n, so the waits are 200, 400, 800, 1600
// and 3200 ms. After the fifth failure registerTries is 5 and no more retries are scheduled until
// a watcher appears again.
constexpr int kRegisterTries = 5; // doubling waits: about six seconds in all
// Ids of our notifications still worth matching clicks against; servers show only a few at a time.
constexpr size_t kRememberedNotes = 64;
// The size of the launcher's picture on its notifications; servers scale it to their own.
constexpr int kNoteIconSize = 64;

// Well-known names, object paths and interfaces of the broker, the tray watcher, our exported item
// and menu, and the notification server; the item and menu paths are where showIcon exports our
// objects.
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuIface = "com.canonical.dbusmenu";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kPropsIface = "org.freedesktop.DBus.Properties";
constexpr const char* kNotifyName = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";

// Menu item ids; the root is 0, and menuItem, appendLayout and menuClicked tell the entries apart
// only by these values.
constexpr int kOpenItem = 1;
constexpr int kSeparatorItem = 2;
constexpr int kQuitItem = 3;

// Deleters that let unique_ptr drop sd-bus references; dropping a kept slot also undoes what it
// stands for: a pending call, a match or an exported object.
struct SlotUnref {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

// No flush on close: a stuck peer could hold it for ever; the farewell below bounds the wait instead.
struct BusClose {
  // Closes the connection and drops our reference in one step.
  void operator()(sd_bus* b) const { sd_bus_close_unref(b); }
};
using BusPtr = std::unique_ptr<sd_bus, BusClose>;

// Owning messages means an early return from FY_SD frees a half-built reply or call.
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// sd-bus reports failures as negative errno values; inside handlers they become error replies.
#define FY_SD(expr)                                                                                          \
  do {                                                                                                       \
    int fy_sd_r_ = (expr);                                                                                   \
    if (fy_sd_r_ < 0) return fy_sd_r_;                                                                       \
  } while (0)

// Callbacks run inside sd-bus's C frames, which an exception must never unwind.
void fire(const std::function<void()>& f) noexcept {
  // Any callback may be left unset by the owner, so an empty function is skipped.
  if (!f) return;
  // An exception from the owner's callback is swallowed, so the method or signal handler still
  // returns normally to sd-bus.
  try {
    f();
  } catch (...) {
  }
}

// Text from outside (game names, server messages) must never be read as markup by a server that parses it.
std::string escapeMarkup(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Each of the five characters becomes its entity and every other byte passes unchanged; "Tom &
  // <b>" becomes "Tom &amp; &lt;b&gt;".
  for (char c : s) {
    const char* entity = c == '&'    ? "&amp;"
                         : c == '<'  ? "&lt;"
                         : c == '>'  ? "&gt;"
                         : c == '\'' ? "&apos;"
                         : c == '"'  ? "&quot;"
                                     : nullptr;
    if (entity)
      out += entity;
    else
      out += c;
  }
  return out;
}

// Builds a name from the item interface, the process id and a per-process counter. With pid 4242,
// the first Impl gets "<interface>-4242-1" and a second one "-2", so two instances in one process
// never ask for the same name.
std::string itemBusName() {
  static std::atomic<int> counter{0};
  std::string name = kItemIface;
  name.append("-").append(std::to_string(::getpid())).append("-").append(std::to_string(++counter));
  return name;
}

// Microseconds on CLOCK_MONOTONIC, the base sd_bus_get_timeout reports its deadline in, so
// waitForWork can subtract the two directly.
uint64_t monotonicUsec() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

// Built piece by piece: g++ 12 warns falsely about long chains of operator+ on strings.
std::string signalRule(const char* sender, const char* path, const char* iface, const char* member,
                       const char* arg0 = nullptr) {
  std::string rule = "type='signal',sender='";
  // The first pair has an empty key, so the sender goes straight after "sender='", and each later
  // pair first closes the previous quote. Sender "a", path "/p", interface "i", member "m" gives
  // "type='signal',sender='a',path='/p',interface='i',member='m'"; an arg0 of "n" adds ",arg0='n'"
  // and narrows NameOwnerChanged to one name.
  for (auto [key, value] :
       {std::pair{"", sender}, {"path", path}, {"interface", iface}, {"member", member}}) {
    if (*key) rule.append("',").append(key).append("='");
    rule += value;
  }
  if (arg0) rule.append("',arg0='").append(arg0);
  rule += "'";
  return rule;
}

} // namespace

// All state of one connection; the constructor only stores callbacks and the title, while Start
// creates the eventfd and the thread.
struct DesktopBus::Impl {
  // The title doubles as the item's Title property and as the application name on every
  // notification.
  Impl(Callbacks c, std::string app) : cb(std::move(c)), appTitle(std::move(app) + " Launcher") {}
  // Runs after the DesktopBus destructor has joined the thread, or when the thread never started,
  // so nothing writes the eventfd any more.
  ~Impl() {
    if (wake >= 0) ::close(wake);
  }

  const Callbacks cb;
  const std::string appTitle;
  // Fixed for the instance's life, so hiding and showing again requests the same name.
  const std::string itemName = itemBusName();

  // Shared between the caller's threads and the bus thread.
  std::mutex mu;
  std::condition_variable settledCv;
  // Start waits on this through settledCv; settle sets it after the first host answer, and
  // shutDown sets it on any exit.
  bool settled = false;   // the first connection attempt has succeeded or failed
  bool accepting = false; // work is still taken; false once stopping or after the connection is gone
  bool stopping = false;
  // Closures from the public methods; runJobs swaps them out under the lock and runs them on the
  // bus thread.
  std::vector<std::function<void()>> jobs;
  int wake = -1; // eventfd that interrupts the bus thread's poll
  // These flags are written by the bus thread and read lock-free by the public getters, so a
  // reader may see a value about to change.
  std::atomic<bool> connected{false};
  std::atomic<bool> lost{false}; // a connection we had has ended, not by our own stopping
  std::atomic<bool> iconTaken{false};
  std::atomic<bool> trayHost{false};
  std::thread thread;

  // Everything below belongs to the bus thread.
  BusPtr bus;
  // Signal subscriptions and the pending host query; dropping one cancels it, and shutDown drops
  // them all before the bus.
  SlotPtr watcherOwnerMatch, notifyOwnerMatch, actionMatch, closedMatch;
  SlotPtr hostAddedMatch, hostGoneMatch, watcherPropsMatch, hostCall;

  // True from the first showIcon to hideIcon; replies that arrive while it is false neither mark
  // the icon taken nor schedule retries.
  bool iconWanted = false;
  std::string tooltip;
  // The exported objects plus the pending name and register calls; hideIcon drops all four, so
  // late replies never run their handlers.
  SlotPtr itemObject, menuObject, nameCall, registerCall;
  // Records that a name request went out, so hideIcon knows a release is owed even if the reply
  // has not come.
  bool nameRequested = false;
  std::optional<std::string> registeredName; // what the watcher is told: our well-known or unique name
  // When run should call registerItem again; once connected it is also the only deadline passed to
  // waitForWork.
  std::optional<Clock::time_point> registerRetryAt;
  int registerTries = 0;
  std::vector<TrayIconImage> iconImages;

  std::string openLabel = "Open";
  std::string quitLabel = "Quit";
  // Sent with every GetLayout reply and with LayoutUpdated; setMenu bumps it on each label change
  // so hosts can tell their copy is stale.
  uint32_t menuRevision = 1;

  // Unknown: nothing asked yet, or the answer was unusable. Asking: a reply is pending and notes
  // queue. Plain: the server shows bodies as they are. Parsed: it parses body markup, so bodies
  // are escaped.
  enum class Markup { Unknown, Asking, Plain, Parsed };
  Markup markup = Markup::Unknown;
  SlotPtr capsCall;
  struct Note {
    std::string title, body;
    bool offerQuit = false;
  };
  std::vector<Note> waitingNotes; // until the server's capabilities are known
  // Ids the server returned for our Notify calls, oldest first and capped at kRememberedNotes;
  // action signals carrying any other id are ignored.
  std::deque<uint32_t> ourNotes;
  std::vector<uint8_t> noteIcon; // RGBA, drawn on first use

  void post(std::function<void()> job);
  void run();
  bool pump();
  bool waitForWork(std::optional<Clock::time_point> until);
  bool runJobs();
  void farewell();
  void settle();
  void shutDown();

  void onConnected();
  void askHost();
  int callAsync(SlotPtr* keep, const char* dest, const char* path, const char* iface, const char* member,
                sd_bus_message_handler_t onReply, const std::function<int(sd_bus_message*)>& fill);
  int addMatch(SlotPtr& keep, const std::string& rule, sd_bus_message_handler_t onSignal);

  void showIcon(const std::string& text);
  void hideIcon();
  void registerItem();
  void setMenu(const std::string& open, const std::string& quit);
  const std::vector<TrayIconImage>& icons();

  void notify(Note note);
  void askCapabilities();
  void sendNote(const Note& note);
  int appendNoteIcon(sd_bus_message* m);
  bool isOurs(uint32_t id) const;
};

namespace {

using Impl = DesktopBus::Impl;

// Every handler is registered with this Impl as userdata, so the cast recovers it.
Impl* self(void* userdata) {
  return static_cast<Impl*>(userdata);
}

// Error replies include those sd-bus makes up itself when a call times out.
bool isError(sd_bus_message* m) {
  return sd_bus_message_is_method_error(m, nullptr) > 0;
}

// ---- replies and signals -------------------------------------------------------------------------------

int ignoreReply(sd_bus_message*, void*, sd_bus_error*) {
  // For calls whose result changes nothing, such as releasing the item name.
  return 0;
}

int onNameReply(sd_bus_message* m, void* u, sd_bus_error*) {
  Impl* s = self(u);
  // The broker's answers: 1 made primary owner, 4 already the owner.
  uint32_t result = 0;
  // Any other result, or an error reply, falls through to the unique name.
  if (!isError(m) && sd_bus_message_read(m, "u", &result) > 0 && (result == 1 || result == 4)) {
    s->registeredName = s->itemName;
  } else {
    // Someone else holds the name: the watcher also accepts our unique name.
    const char* unique = nullptr;
    // Without even a unique name nothing is registered, and iconTaken stays false.
    if (sd_bus_get_unique_name(s->bus.get(), &unique) < 0) return 0;
    s->registeredName = unique;
  }
  // Registration waits for this reply, so the watcher is only ever told a name we already hold.
  s->registerItem();
  return 0;
}

int onRegistered(sd_bus_message* m, void* u, sd_bus_error*) {
  Impl* s = self(u);
  // Success counts only while the icon is still wanted.
  s->iconTaken = s->iconWanted && !isError(m);
  // Without a watcher there is nothing to retry: its arrival starts registration afresh.
  if (!s->iconTaken && s->iconWanted && !sd_bus_message_is_method_error(m, SD_BUS_ERROR_SERVICE_UNKNOWN) &&
      s->registerTries < kRegisterTries) {
    // Tries 0 to 4 schedule retries after 200, 400, 800, 1600 and 3200 ms; run picks the time up
    // through registerRetryAt.
    s->registerRetryAt = Clock::now() + kRegisterRetry * (1 << s->registerTries);
    ++s->registerTries;
  }
  // A success restores the full retry budget for a later failure.
  if (s->iconTaken) s->registerTries = 0;
  return 0;
}

int onWatcherOwner(sd_bus_message* m, void* u, sd_bus_error*) {
  Impl* s = self(u);
  const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
  // Any change of owner voids the old registration and the host answer. An empty new owner means
  // the watcher left, and we only wait for it to return.
  s->iconTaken = false;
  s->trayHost = false;
  if (!newOwner || !*newOwner) return 0;
  // The host is asked about again before re-registering, so trayHost reflects the new watcher.
  s->askHost();
  // A watcher that starts (or restarts) after us knows nothing of the icon yet.
  s->registerTries = 0;
  s->registerRetryAt.reset();
  s->registerItem();
  return 0;
}

int onNotifyOwner(sd_bus_message*, void* u, sd_bus_error*) {
  Impl* s = self(u);
  // Another server may parse markup differently and numbers its notifications afresh.
  s->ourNotes.clear();
  // Dropping the slot cancels a capabilities query that is still out to the old server.
  s->capsCall.reset();
  s->markup = Impl::Markup::Unknown;
  // Queued notes need an answer from the new server; with none queued, the next notify asks.
  if (!s->waitingNotes.empty()) s->askCapabilities();
  return 0;
}

int onCapabilities(sd_bus_message* m, void* u, sd_bus_error*) {
  Impl* s = self(u);
  bool known = false;
  bool parsed = false;
  // The answer counts as known only if the whole string array reads without error.
  if (!isError(m) && sd_bus_message_enter_container(m, 'a', "s") >= 0) {
    known = true;
    const char* cap = nullptr;
    int r;
    while ((r = sd_bus_message_read(m, "s", &cap)) > 0)
      if (std::string_view(cap) == "body-markup") parsed = true;
    if (r < 0) known = false;
  }
  // When the server would not say, escaping is the safe side: at worst an entity shows literally.
  s->markup = known ? (parsed ? Impl::Markup::Parsed : Impl::Markup::Plain) : Impl::Markup::Unknown;
  // The queue is emptied before sending, so notes arriving later see a settled state rather than
  // this batch.
  auto waiting = std::exchange(s->waitingNotes, {});
  for (auto& note : waiting) {
    // With no usable answer markup stays Unknown, so the next notify asks again while these notes
    // go out escaped.
    if (!known || parsed) note.body = escapeMarkup(note.body);
    s->sendNote(note);
  }
  return 0;
}

int onNotified(sd_bus_message* m, void* u, sd_bus_error*) {
  Impl* s = self(u);
  uint32_t id = 0;
  // A failed Notify yields no id, so later actions on it cannot be matched to us.
  if (isError(m) || sd_bus_message_read(m, "u", &id) <= 0) return 0;
  s->ourNotes.push_back(id);
  // The 65th remembered id pushes out the oldest.
  if (s->ourNotes.size() > kRememberedNotes) s->ourNotes.pop_front();
  return 0;
}

int onActionInvoked(sd_bus_message* m, void* u, sd_bus_error*) {
  Impl* s = self(u);
  uint32_t id = 0;
  const char* key = nullptr;
  if (sd_bus_message_read(m, "us", &id, &key) < 0) return 0;
  // Action signals are broadcast for every application, so only ids we hold act. A click before
  // our Notify reply is processed is ignored.
  if (!s->isOurs(id)) return 0;
  // "default" is a click on the notification itself; "quit" exists only on notes sent with
  // offerQuit.
  if (std::string_view(key) == "default") fire(s->cb.notificationClicked);
  if (std::string_view(key) == "quit") fire(s->cb.quitChosen);
  return 0;
}

int onHostAnswer(sd_bus_message* m, void* u, sd_bus_error*) {
  Impl* s = self(u);
  int registered = 0;
  // The Get reply wraps the boolean in a variant; an error or a false leaves trayHost false.
  // Settling on every answer matters only the first time, for Start.
  s->trayHost = !isError(m) && sd_bus_message_read(m, "v", "b", &registered) > 0 && registered;
  s->settle();
  return 0;
}

// The three host signals carry different payloads, so each one simply triggers a fresh Get.
int onHostChange(sd_bus_message*, void* u, sd_bus_error*) {
  self(u)->askHost();
  return 0;
}

int onNotificationClosed(sd_bus_message* m, void* u, sd_bus_error*) {
  Impl* s = self(u);
  uint32_t id = 0;
  uint32_t reason = 0;
  if (sd_bus_message_read(m, "uu", &id, &reason) < 0) return 0;
  // The reason is read only to match the signature; the id is forgotten whatever it says, and
  // unknown ids erase nothing.
  std::erase(s->ourNotes, id);
  return 0;
}

// ---- the tray item -------------------------------------------------------------------------------------

int itemActivate(sd_bus_message* m, void* u, sd_bus_error*) {
  // Serves both Activate and SecondaryActivate; the click coordinates are not read.
  fire(self(u)->cb.activate);
  return sd_bus_reply_method_return(m, "");
}

// ContextMenu and Scroll get an empty reply and change nothing.
int itemNothing(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "");
}

int itemText(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* u,
             sd_bus_error*) {
  std::string_view p = property;
  // One getter serves four properties by name, and any other name gets an empty string.
  const char* value = p == "Category" ? "ApplicationStatus"
                      : p == "Id"     ? "ferrowynd-launcher"
                      : p == "Title"  ? self(u)->appTitle.c_str()
                      : p == "Status" ? "Active"
                                      : "";
  return sd_bus_message_append(reply, "s", value);
}

// Reports false; the menu is offered only through the Menu property.
int itemIsMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 0);
}

int itemMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "o", kMenuPath);
}

// Each image becomes a (width, height, bytes) struct. An empty vector yields an empty array, which
// is what the tooltip sends.
int appendPixmaps(sd_bus_message* m, const std::vector<TrayIconImage>& images) {
  FY_SD(sd_bus_message_open_container(m, 'a', "(iiay)"));
  for (const auto& img : images) {
    FY_SD(sd_bus_message_open_container(m, 'r', "iiay"));
    FY_SD(sd_bus_message_append(m, "ii", img.width, img.height));
    // The bytes go out as drawn, in the order the struct's argb field holds them.
    FY_SD(sd_bus_message_append_array(m, 'y', img.argb.data(), img.argb.size()));
    FY_SD(sd_bus_message_close_container(m));
  }
  return sd_bus_message_close_container(m);
}

int itemPixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* u,
               sd_bus_error*) {
  // icons() draws on first use, so nothing is rendered until a host reads the property.
  return appendPixmaps(reply, self(u)->icons());
}

int itemToolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* u,
                sd_bus_error*) {
  // No icon of its own: hosts show the item's icon beside the text.
  FY_SD(sd_bus_message_open_container(reply, 'r', "sa(iiay)ss"));
  FY_SD(sd_bus_message_append(reply, "s", ""));
  FY_SD(appendPixmaps(reply, {}));
  // The tooltip text goes in the title field; the description stays empty.
  FY_SD(sd_bus_message_append(reply, "ss", self(u)->tooltip.c_str(), ""));
  return sd_bus_message_close_container(reply);
}

// Every property except ToolTip is marked constant; ToolTip changes are announced with NewToolTip
// from showIcon.
constexpr auto kConst = SD_BUS_VTABLE_PROPERTY_CONST;
constexpr auto kAnyone = SD_BUS_VTABLE_UNPRIVILEGED;

// The signals are declared so that introspection lists them and emitting them matches the vtable;
// of these, only NewToolTip is emitted here.
const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", itemText, 0, kConst),
    SD_BUS_PROPERTY("Id", "s", itemText, 0, kConst),
    SD_BUS_PROPERTY("Title", "s", itemText, 0, kConst),
    SD_BUS_PROPERTY("Status", "s", itemText, 0, kConst),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", itemPixmap, 0, kConst),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", itemToolTip, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", itemIsMenu, 0, kConst),
    SD_BUS_PROPERTY("Menu", "o", itemMenu, 0, kConst),
    SD_BUS_METHOD("Activate", "ii", "", itemActivate, kAnyone),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", itemActivate, kAnyone),
    SD_BUS_METHOD("ContextMenu", "ii", "", itemNothing, kAnyone),
    SD_BUS_METHOD("Scroll", "is", "", itemNothing, kAnyone),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// ---- the menu ------------------------------------------------------------------------------------------

using MenuProps = std::vector<std::pair<const char*, std::string>>;

// Hosts read one underscore in a label as the mark of the access key that follows it, and two as a plain one.
std::string menuLabel(std::string_view text) {
  // "Save_As" becomes "Save__As", which hosts show as a literal underscore.
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// The whole menu: a root (0) holding open (1), a separator (2) and quit (3).
std::optional<MenuProps> menuItem(const Impl& s, int id) {
  // Any other id yields nullopt; callers then answer with an unknown-item error or skip the id.
  switch (id) {
  case 0:
    return MenuProps{{"children-display", "submenu"}};
  case kOpenItem:
    return MenuProps{{"label", menuLabel(s.openLabel)}};
  case kSeparatorItem:
    return MenuProps{{"type", "separator"}};
  case kQuitItem:
    return MenuProps{{"label", menuLabel(s.quitLabel)}};
  default:
    return std::nullopt;
  }
}

// Strings are appended to out; a read result of 0 marks the end of the array.
int readStrings(sd_bus_message* m, std::vector<std::string>& out) {
  FY_SD(sd_bus_message_enter_container(m, 'a', "s"));
  const char* s = nullptr;
  int r;
  while ((r = sd_bus_message_read(m, "s", &s)) > 0)
    out.emplace_back(s);
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// The array size is in bytes, so eight bytes give two ids; an empty array assigns nothing.
int readIds(sd_bus_message* m, std::vector<int32_t>& out) {
  const void* data = nullptr;
  size_t size = 0;
  FY_SD(sd_bus_message_read_array(m, 'i', &data, &size));
  const auto* ids = static_cast<const int32_t*>(data);
  out.assign(ids, ids + size / sizeof(int32_t));
  return 0;
}

// An empty list of names asks for every property.
int appendProps(sd_bus_message* m, const MenuProps& props, const std::vector<std::string>& names) {
  FY_SD(sd_bus_message_open_container(m, 'a', "{sv}"));
  for (const auto& [key, value] : props) {
    // With names {"label"}, the separator's dictionary comes out empty because it has only "type".
    if (!names.empty() && std::find(names.begin(), names.end(), key) == names.end()) continue;
    FY_SD(sd_bus_message_open_container(m, 'e', "sv"));
    FY_SD(sd_bus_message_append(m, "s", key));
    FY_SD(sd_bus_message_append(m, "v", "s", value.c_str()));
    FY_SD(sd_bus_message_close_container(m));
  }
  return sd_bus_message_close_container(m);
}

// depth < 0 means the whole tree.
int appendLayout(sd_bus_message* m, const Impl& s, int id, int depth, const std::vector<std::string>& names) {
  FY_SD(sd_bus_message_open_container(m, 'r', "ia{sv}av"));
  FY_SD(sd_bus_message_append(m, "i", id));
  // Callers pass only ids menuItem knows, so the dereference has a value.
  FY_SD(appendProps(m, *menuItem(s, id), names));
  FY_SD(sd_bus_message_open_container(m, 'a', "v"));
  // Only the root has children. Depth 0 returns the root alone; depth 1 or any negative depth adds
  // all three children, each with an empty child list.
  if (id == 0 && depth != 0) {
    for (int child : {kOpenItem, kSeparatorItem, kQuitItem}) {
      // Each child is wrapped in a variant, as the av in the signature requires.
      FY_SD(sd_bus_message_open_container(m, 'v', "(ia{sv}av)"));
      FY_SD(appendLayout(m, s, child, depth - 1, names));
      FY_SD(sd_bus_message_close_container(m));
    }
  }
  FY_SD(sd_bus_message_close_container(m));
  return sd_bus_message_close_container(m);
}

int unknownItem(sd_bus_message* m, int id) {
  return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "unknown menu item %d", id);
}

int menuGetLayout(sd_bus_message* m, void* u, sd_bus_error*) {
  const Impl& s = *self(u);
  int32_t parent = 0;
  int32_t depth = 0;
  std::vector<std::string> names;
  FY_SD(sd_bus_message_read(m, "ii", &parent, &depth));
  FY_SD(readStrings(m, names));
  // The parent is checked before a reply is built, so an unknown id gets only the error.
  if (!menuItem(s, parent)) return unknownItem(m, parent);
  sd_bus_message* raw = nullptr;
  FY_SD(sd_bus_message_new_method_return(m, &raw));
  MessagePtr reply(raw);
  FY_SD(sd_bus_message_append(reply.get(), "u", s.menuRevision));
  FY_SD(appendLayout(reply.get(), s, parent, depth, names));
  // The reply is built in steps, so it is sent by hand; a null bus sends it on the connection the
  // call came from.
  return sd_bus_send(nullptr, reply.get(), nullptr);
}

int menuGetGroupProperties(sd_bus_message* m, void* u, sd_bus_error*) {
  const Impl& s = *self(u);
  std::vector<int32_t> ids;
  std::vector<std::string> names;
  FY_SD(readIds(m, ids));
  FY_SD(readStrings(m, names));
  // An empty id list is answered with all four items.
  if (ids.empty()) ids = {0, kOpenItem, kSeparatorItem, kQuitItem};
  sd_bus_message* raw = nullptr;
  FY_SD(sd_bus_message_new_method_return(m, &raw));
  MessagePtr reply(raw);
  FY_SD(sd_bus_message_open_container(reply.get(), 'a', "(ia{sv})"));
  for (int32_t id : ids) {
    auto props = menuItem(s, id);
    // Unknown ids are skipped silently here, while GetProperty and Event answer them with an
    // error.
    if (!props) continue;
    FY_SD(sd_bus_message_open_container(reply.get(), 'r', "ia{sv}"));
    FY_SD(sd_bus_message_append(reply.get(), "i", id));
    FY_SD(appendProps(reply.get(), *props, names));
    FY_SD(sd_bus_message_close_container(reply.get()));
  }
  FY_SD(sd_bus_message_close_container(reply.get()));
  return sd_bus_send(nullptr, reply.get(), nullptr);
}

int menuGetProperty(sd_bus_message* m, void* u, sd_bus_error*) {
  int32_t id = 0;
  const char* name = nullptr;
  FY_SD(sd_bus_message_read(m, "is", &id, &name));
  auto props = menuItem(*self(u), id);
  if (!props) return unknownItem(m, id);
  for (const auto& [key, value] : *props)
    if (std::string_view(key) == name) return sd_bus_reply_method_return(m, "v", "s", value.c_str());
  return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "menu item %d has no property %s", id,
                                    name);
}

void menuClicked(Impl& s, int id, std::string_view event) {
  // Only "clicked" acts; any other event name, and clicks on the root or separator, do nothing.
  if (event != "clicked") return;
  if (id == kOpenItem) fire(s.cb.openChosen);
  if (id == kQuitItem) fire(s.cb.quitChosen);
}

int menuEvent(sd_bus_message* m, void* u, sd_bus_error*) {
  Impl& s = *self(u);
  int32_t id = 0;
  const char* event = nullptr;
  FY_SD(sd_bus_message_read(m, "is", &id, &event));
  if (!menuItem(s, id)) return unknownItem(m, id);
  menuClicked(s, id, event);
  return sd_bus_reply_method_return(m, "");
}

int menuEventGroup(sd_bus_message* m, void* u, sd_bus_error*) {
  Impl& s = *self(u);
  std::vector<std::pair<int32_t, std::string>> events;
  std::vector<int32_t> unknown;
  // Every entry is read before any action fires, so a malformed entry returns an error before a
  // single callback runs.
  FY_SD(sd_bus_message_enter_container(m, 'a', "(isvu)"));
  int r;
  while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
    int32_t id = 0;
    const char* event = nullptr;
    FY_SD(sd_bus_message_read(m, "is", &id, &event));
    // The event data and timestamp are skipped unread.
    FY_SD(sd_bus_message_skip(m, "vu"));
    FY_SD(sd_bus_message_exit_container(m));
    if (menuItem(s, id))
      events.emplace_back(id, event);
    else
      unknown.push_back(id);
  }
  // A negative result from the loop's last enter_container ends the handler here.
  FY_SD(r);
  FY_SD(sd_bus_message_exit_container(m));
  for (const auto& [id, event] : events)
    menuClicked(s, id, event);
  sd_bus_message* raw = nullptr;
  FY_SD(sd_bus_message_new_method_return(m, &raw));
  MessagePtr reply(raw);
  // The reply lists the ids that were not recognised.
  FY_SD(sd_bus_message_append_array(reply.get(), 'i', unknown.data(), unknown.size() * sizeof(int32_t)));
  return sd_bus_send(nullptr, reply.get(), nullptr);
}

int menuAboutToShow(sd_bus_message* m, void*, sd_bus_error*) {
  // Answers false for any id: the menu never needs refreshing before it opens.
  return sd_bus_reply_method_return(m, "b", 0);
}

int menuAboutToShowGroup(sd_bus_message* m, void* u, sd_bus_error*) {
  std::vector<int32_t> ids;
  FY_SD(readIds(m, ids));
  std::vector<int32_t> unknown;
  for (int32_t id : ids)
    if (!menuItem(*self(u), id)) unknown.push_back(id);
  sd_bus_message* raw = nullptr;
  FY_SD(sd_bus_message_new_method_return(m, &raw));
  MessagePtr reply(raw);
  FY_SD(sd_bus_message_append_array(reply.get(), 'i', nullptr, 0)); // nothing ever needs an update
  // Ids that menuItem does not know are reported back in the second array.
  FY_SD(sd_bus_message_append_array(reply.get(), 'i', unknown.data(), unknown.size() * sizeof(int32_t)));
  return sd_bus_send(nullptr, reply.get(), nullptr);
}

int menuVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  // The dbusmenu protocol version this vtable answers to.
  return sd_bus_message_append(reply, "u", 3u);
}

int menuText(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
             sd_bus_error*) {
  // Serves both constant text properties: Status is "normal", and anything else, TextDirection
  // here, is "ltr".
  return sd_bus_message_append(reply, "s", std::string_view(property) == "Status" ? "normal" : "ltr");
}

const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", menuVersion, 0, kConst),
    SD_BUS_PROPERTY("TextDirection", "s", menuText, 0, kConst),
    SD_BUS_PROPERTY("Status", "s", menuText, 0, kConst),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", menuGetLayout, kAnyone),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", menuGetGroupProperties, kAnyone),
    SD_BUS_METHOD("GetProperty", "is", "v", menuGetProperty, kAnyone),
    SD_BUS_METHOD("Event", "isvu", "", menuEvent, kAnyone),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", menuEventGroup, kAnyone),
    SD_BUS_METHOD("AboutToShow", "i", "b", menuAboutToShow, kAnyone),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", menuAboutToShowGroup, kAnyone),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

int ignoreMatchFailure(sd_bus_message*, void*, sd_bus_error*) {
  // sd-bus's own handler would close the connection; we only lose that one signal.
  return 0;
}

} // namespace

// ---- the bus thread ------------------------------------------------------------------------------------

void Impl::post(std::function<void()> job) {
  {
    std::lock_guard lock(mu);
    // Once accepting is false, posted work is dropped and the eventfd is not written.
    if (!accepting) return;
    jobs.push_back(std::move(job));
  }
  // The eventfd adds up writes, so several posts before the thread reads still wake it, and one
  // read clears them all.
  uint64_t one = 1;
  (void)!::write(wake, &one, sizeof one);
}

void Impl::settle() {
  {
    std::lock_guard lock(mu);
    // notify_all comes after the lock is released, so waiters do not wake only to block on mu.
    settled = true;
  }
  settledCv.notify_all();
}

void Impl::run() {
  sd_bus* raw = nullptr;
  // shutDown still sets settled, so Start stops waiting at once instead of after kStartWait.
  if (sd_bus_open_user(&raw) < 0) return shutDown();
  bus.reset(raw);
  // Covers the calls sd-bus makes for us (AddMatch, RequestName) as well as our own.
  sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUsec);
  auto connectBy = Clock::now() + kConnectLimit;
  bool ready = false;
  bool stopped = false;
  for (;;) {
    // Traffic is dispatched before jobs so replies already received are handled first.
    if (!pump()) break;
    if (!ready) {
      int r = sd_bus_is_ready(bus.get());
      // An error or a passed deadline ends the thread with connected never set and lost left
      // false.
      if (r < 0 || (r == 0 && Clock::now() >= connectBy)) break;
      if (r > 0) {
        ready = true;
        connected = true;
        onConnected(); // settles once the tray host is known
        // Loops straight back to pump so the match requests queued by onConnected are sent.
        continue;
      }
    }
    bool stop;
    // Before the connection is ready, jobs stay queued, but a stop request is still honoured.
    if (ready) {
      stop = runJobs();
    } else {
      std::lock_guard lock(mu);
      stop = stopping;
    }
    if (stop) {
      // farewell runs only when there is a live connection to drain.
      if (ready) farewell();
      stopped = true;
      break;
    }
    if (registerRetryAt && Clock::now() >= *registerRetryAt) {
      registerRetryAt.reset();
      registerItem();
      continue;
    }
    // The wake deadline is the retry time once connected, or the connect deadline before.
    if (!waitForWork(ready ? registerRetryAt : std::optional(connectBy))) break;
  }
  // Without the session the desktop is gone (logged out, or its bus ended): the owner ends as on Quit.
  if (ready && !stopped) lost = true;
  // Every way out of run ends here, clearing the shared flags and freeing the bus on this thread.
  shutDown();
}

// Dispatches everything sd-bus has ready; false once the connection is unusable.
bool Impl::pump() {
  // sd_bus_process returns positive while it did work, so the loop drains until it reports 0.
  for (;;) {
    int r = sd_bus_process(bus.get(), nullptr);
    if (r < 0) return false;
    if (r == 0) return sd_bus_is_open(bus.get()) > 0;
  }
}

bool Impl::waitForWork(std::optional<Clock::time_point> until) {
  int fd = sd_bus_get_fd(bus.get());
  int events = sd_bus_get_events(bus.get());
  if (fd < 0 || events < 0) return false;
  // Polls the bus and the eventfd together, so a post wakes a wait that has no deadline.
  pollfd fds[2] = {{fd, static_cast<short>(events), 0}, {wake, POLLIN, 0}};
  int timeoutMs = -1;
  uint64_t busUntil = 0;
  // UINT64_MAX means sd-bus has no deadline of its own.
  if (sd_bus_get_timeout(bus.get(), &busUntil) >= 0 && busUntil != UINT64_MAX) {
    uint64_t now = monotonicUsec();
    // Rounds up so the poll never ends just before the deadline and spins: 1500 µs left gives 2
    // ms.
    timeoutMs = busUntil > now ? static_cast<int>((busUntil - now + 999) / 1000) : 0;
  }
  if (until) {
    // A deadline already past clamps to 0, a poll that only checks.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
    int leftMs = static_cast<int>(std::max<int64_t>(left, 0));
    // The earlier of the sd-bus deadline and ours wins.
    timeoutMs = timeoutMs < 0 ? leftMs : std::min(timeoutMs, leftMs);
  }
  // An interrupted poll counts as a wake-up; the loop simply goes around again.
  if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) return false;
  // Reading resets the eventfd's counter, so the next poll blocks again.
  if (fds[1].revents & POLLIN) {
    uint64_t count = 0;
    (void)!::read(wake, &count, sizeof count);
  }
  return true;
}

bool Impl::runJobs() {
  std::vector<std::function<void()>> now;
  bool stop;
  {
    std::lock_guard lock(mu);
    // Jobs run outside the lock, so posting callers never wait on bus work. stopping is read under
    // the same lock, so every job posted before the destructor runs once before farewell.
    now.swap(jobs);
    stop = stopping;
  }
  for (auto& job : now)
    job();
  return stop;
}

// Lets work queued just before the end reach the broker, within a short bound.
void Impl::farewell() {
  auto until = Clock::now() + kFarewell;
  for (;;) {
    if (!pump()) return;
    int events = sd_bus_get_events(bus.get());
    // A pending capabilities reply still has notes to send, so it is worth waiting for even when
    // nothing is queued to write.
    bool asking = markup == Markup::Asking && !waitingNotes.empty();
    // Ends as soon as nothing is left to write and no notes wait, usually well before kFarewell.
    if (events < 0 || (!(events & POLLOUT) && !asking)) return;
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
    if (left <= 0) return;
    // Blocks at most the time remaining, then loops to dispatch whatever arrived.
    sd_bus_wait(bus.get(), static_cast<uint64_t>(left));
  }
}

void Impl::shutDown() {
  {
    std::lock_guard lock(mu);
    // Later posts are dropped, Start is released, and unrun jobs are discarded.
    accepting = false;
    settled = true;
    jobs.clear();
  }
  settledCv.notify_all();
  connected = false;
  iconTaken = false;
  trayHost = false;
  // Slots hold references to the bus, so they go first.
  for (SlotPtr* slot :
       {&watcherOwnerMatch, &notifyOwnerMatch, &actionMatch, &closedMatch, &hostAddedMatch, &hostGoneMatch,
        &watcherPropsMatch, &hostCall, &itemObject, &menuObject, &nameCall, &registerCall, &capsCall})
    slot->reset();
  // Closing goes through BusClose, without a flush.
  bus.reset();
}

void Impl::onConnected() {
  // Each subscription is made without waiting for the broker; its result is not checked, and a
  // failed one only loses that signal.
  addMatch(watcherOwnerMatch, signalRule(kBusName, kBusPath, kBusName, "NameOwnerChanged", kWatcherName),
           onWatcherOwner);
  addMatch(notifyOwnerMatch, signalRule(kBusName, kBusPath, kBusName, "NameOwnerChanged", kNotifyName),
           onNotifyOwner);
  addMatch(actionMatch, signalRule(kNotifyName, kNotifyPath, kNotifyName, "ActionInvoked"), onActionInvoked);
  addMatch(closedMatch, signalRule(kNotifyName, kNotifyPath, kNotifyName, "NotificationClosed"),
           onNotificationClosed);
  // Watchers announce hosts differently (a signal each way, or only a changed property): any of them makes
  // us ask again.
  addMatch(hostAddedMatch,
           signalRule(kWatcherName, kWatcherPath, kWatcherName, "StatusNotifierHostRegistered"),
           onHostChange);
  addMatch(hostGoneMatch,
           signalRule(kWatcherName, kWatcherPath, kWatcherName, "StatusNotifierHostUnregistered"),
           onHostChange);
  addMatch(watcherPropsMatch, signalRule(kWatcherName, kWatcherPath, kPropsIface, "PropertiesChanged"),
           onHostChange);
  askHost();
}

// A watcher alone shows nothing: only a host (a panel) draws the icons it lists.
void Impl::askHost() {
  // Reads the watcher's IsStatusNotifierHostRegistered property; the reply goes to onHostAnswer.
  int r = callAsync(&hostCall, kWatcherName, kWatcherPath, kPropsIface, "Get", onHostAnswer,
                    [](sd_bus_message* m) {
                      return sd_bus_message_append(m, "ss", kWatcherName, "IsStatusNotifierHostRegistered");
                    });
  // If the call cannot even be queued, there is taken to be no host, and settle releases Start at
  // once.
  if (r < 0) {
    trayHost = false;
    settle();
  }
}

int Impl::addMatch(SlotPtr& keep, const std::string& rule, sd_bus_message_handler_t onSignal) {
  sd_bus_slot* slot = nullptr;
  // Asynchronous, so the loop never blocks on the broker; failures go to ignoreMatchFailure
  // instead of closing the connection.
  int r = sd_bus_add_match_async(bus.get(), &slot, rule.c_str(), onSignal, ignoreMatchFailure, this);
  if (r >= 0) keep.reset(slot);
  return r;
}

// With `keep`, the caller owns the pending call and can cancel it by dropping the slot.
int Impl::callAsync(SlotPtr* keep, const char* dest, const char* path, const char* iface, const char* member,
                    sd_bus_message_handler_t onReply, const std::function<int(sd_bus_message*)>& fill) {
  sd_bus_message* raw = nullptr;
  FY_SD(sd_bus_message_new_method_call(bus.get(), &raw, dest, path, iface, member));
  MessagePtr call(raw);
  // fill runs before the call is queued, so it can add arguments in order.
  if (fill) FY_SD(fill(call.get()));
  sd_bus_slot* slot = nullptr;
  // Without keep the call runs until its reply or timeout and cannot be cancelled.
  FY_SD(sd_bus_call_async(bus.get(), keep ? &slot : nullptr, call.get(), onReply, this, kCallTimeoutUsec));
  // Replacing the slot cancels any earlier call kept there, so at most one such call per slot is
  // pending.
  if (keep) keep->reset(slot);
  return 0;
}

// ---- tray ----------------------------------------------------------------------------------------------

const std::vector<TrayIconImage>& Impl::icons() {
  // Drawn once and kept for every later IconPixmap read.
  if (iconImages.empty()) iconImages = drawTrayIcons();
  return iconImages;
}

void Impl::showIcon(const std::string& text) {
  // Later calls only update the tooltip and, if it changed, tell hosts to read it again.
  bool changed = tooltip != text;
  tooltip = text;
  if (iconWanted) {
    if (changed && itemObject) sd_bus_emit_signal(bus.get(), kItemPath, kItemIface, "NewToolTip", "");
    return;
  }
  iconWanted = true;
  // Objects first, so a watcher or host that looks at once finds them.
  sd_bus_slot* slot = nullptr;
  // A failed export leaves the slot empty; without the item object no name is asked for.
  if (sd_bus_add_object_vtable(bus.get(), &slot, kItemPath, kItemIface, kItemVtable, this) >= 0)
    itemObject.reset(slot);
  slot = nullptr;
  if (sd_bus_add_object_vtable(bus.get(), &slot, kMenuPath, kMenuIface, kMenuVtable, this) >= 0)
    menuObject.reset(slot);
  if (!itemObject) return;
  slot = nullptr;
  // onNameReply picks the name to register and then calls registerItem.
  if (sd_bus_request_name_async(bus.get(), &slot, itemName.c_str(), 0, onNameReply, this) >= 0) {
    nameCall.reset(slot);
    nameRequested = true;
  }
}

void Impl::hideIcon() {
  if (!iconWanted) return;
  iconWanted = false;
  iconTaken = false;
  // Dropping these slots cancels pending replies and removes both objects from the bus.
  nameCall.reset();
  registerCall.reset();
  itemObject.reset();
  menuObject.reset();
  registeredName.reset();
  registerRetryAt.reset();
  registerTries = 0;
  // Also when the answer to our request is still out: the broker handles the two in order. Losing the name
  // is what tells the watcher the icon is gone.
  if (nameRequested) sd_bus_release_name_async(bus.get(), nullptr, itemName.c_str(), ignoreReply, this);
  nameRequested = false;
}

void Impl::registerItem() {
  if (!iconWanted || !registeredName) return;
  // fill runs inside callAsync before this function returns, so capturing the local by reference
  // holds.
  const std::string name = *registeredName;
  callAsync(&registerCall, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
            onRegistered, [&name](sd_bus_message* m) { return sd_bus_message_append(m, "s", name.c_str()); });
}

void Impl::setMenu(const std::string& open, const std::string& quit) {
  // Unchanged labels leave the revision alone and send nothing.
  if (open == openLabel && quit == quitLabel) return;
  openLabel = open;
  quitLabel = quit;
  ++menuRevision;
  if (menuObject)
    sd_bus_emit_signal(bus.get(), kMenuPath, kMenuIface, "LayoutUpdated", "ui", menuRevision, 0);
}

// ---- notifications -------------------------------------------------------------------------------------

void Impl::notify(Note note) {
  // Once the server's kind is known, the note goes out at once, escaped only for a server that
  // parses markup.
  if (markup == Markup::Plain || markup == Markup::Parsed) {
    if (markup == Markup::Parsed) note.body = escapeMarkup(note.body);
    sendNote(note);
    return;
  }
  waitingNotes.push_back(std::move(note));
  // While Asking, the note just queues; onCapabilities sends it with the rest.
  if (markup == Markup::Unknown) askCapabilities();
}

void Impl::askCapabilities() {
  markup = Markup::Asking;
  if (callAsync(&capsCall, kNotifyName, kNotifyPath, kNotifyName, "GetCapabilities", onCapabilities, {}) <
      0) {
    // If the query cannot be sent, queued notes are dropped and the next notify asks again.
    markup = Markup::Unknown;
    waitingNotes.clear();
  }
}

// The picture as the "image-data" hint: width, height, row length, alpha, bits a sample, samples a pixel,
// and the pixels in R, G, B, A order.
int Impl::appendNoteIcon(sd_bus_message* m) {
  // Converted once from the drawn A, R, G, B bytes to R, G, B, A: a pixel {0xFF,0x10,0x20,0x30}
  // becomes {0x10,0x20,0x30,0xFF}.
  if (noteIcon.empty()) {
    TrayIconImage img = drawTrayIcon(kNoteIconSize);
    noteIcon.resize(img.argb.size());
    // The i + 3 bound keeps a trailing partial pixel from being read past the end.
    for (size_t i = 0; i + 3 < img.argb.size(); i += 4) {
      noteIcon[i] = img.argb[i + 1];
      noteIcon[i + 1] = img.argb[i + 2];
      noteIcon[i + 2] = img.argb[i + 3];
      noteIcon[i + 3] = img.argb[i];
    }
  }
  FY_SD(sd_bus_message_open_container(m, 'a', "{sv}"));
  FY_SD(sd_bus_message_open_container(m, 'e', "sv"));
  FY_SD(sd_bus_message_append(m, "s", "image-data"));
  FY_SD(sd_bus_message_open_container(m, 'v', "(iiibiiay)"));
  FY_SD(sd_bus_message_open_container(m, 'r', "iiibiiay"));
  // A 64-pixel square with a row length of 256 bytes, alpha present, 8 bits a sample and 4 samples
  // a pixel.
  FY_SD(sd_bus_message_append(m, "iiibii", kNoteIconSize, kNoteIconSize, kNoteIconSize * 4, 1, 8, 4));
  FY_SD(sd_bus_message_append_array(m, 'y', noteIcon.data(), noteIcon.size()));
  FY_SD(sd_bus_message_close_container(m));
  FY_SD(sd_bus_message_close_container(m));
  FY_SD(sd_bus_message_close_container(m));
  return sd_bus_message_close_container(m);
}

void Impl::sendNote(const Note& note) {
  callAsync(nullptr, kNotifyName, kNotifyPath, kNotifyName, "Notify", onNotified, [&](sd_bus_message* m) {
    // The arguments are the app name, 0 for a new notification rather than a replacement, no icon
    // name, then title and body.
    FY_SD(sd_bus_message_append(m, "susss", appTitle.c_str(), 0u, "", note.title.c_str(), note.body.c_str()));
    // The default action is what a click on the notification does; servers that show buttons name it Open.
    if (note.offerQuit)
      FY_SD(sd_bus_message_append(m, "as", 4, "default", "Open", "quit", "Quit"));
    else
      FY_SD(sd_bus_message_append(m, "as", 2, "default", "Open"));
    FY_SD(appendNoteIcon(m));
    // An expiry of -1 leaves the timeout to the server.
    return sd_bus_message_append(m, "i", -1);
  });
}

bool Impl::isOurs(uint32_t id) const {
  // A linear scan over at most kRememberedNotes ids.
  return std::find(ourNotes.begin(), ourNotes.end(), id) != ourNotes.end();
}

// ---- the public face -----------------------------------------------------------------------------------

DesktopBus::DesktopBus(Key, std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<DesktopBus> DesktopBus::Start(Callbacks cb, std::string appName) {
  auto impl = std::make_unique<Impl>(std::move(cb), std::move(appName));
  // Nonblocking, so the reads and writes on it never stall either side.
  impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake >= 0) {
    impl->accepting = true;
    // If the thread cannot start, accepting returns to false and every later post is dropped.
    try {
      impl->thread = std::thread([p = impl.get()] { p->run(); });
    } catch (const std::system_error&) {
      impl->accepting = false;
    }
  }
  // With no thread, Start returns at once with an object whose getters all report false.
  if (impl->thread.joinable()) {
    std::unique_lock lock(impl->mu);
    // The predicate covers a settle that lands before the wait begins, and spurious wake-ups.
    impl->settledCv.wait_for(lock, kStartWait, [&] { return impl->settled; });
  }
  return std::make_unique<DesktopBus>(Key{}, std::move(impl));
}

DesktopBus::~DesktopBus() {
  {
    std::lock_guard lock(impl_->mu);
    // Set under the lock that runJobs reads it with, so the thread sees it together with any
    // queued jobs.
    impl_->stopping = true;
    impl_->accepting = false;
  }
  if (impl_->wake >= 0) {
    uint64_t one = 1;
    (void)!::write(impl_->wake, &one, sizeof one);
  }
  // The thread drains through farewell and frees the bus in shutDown before this returns.
  if (impl_->thread.joinable()) impl_->thread.join();
}

void DesktopBus::ShowIcon(const std::string& tooltip) {
  // The closure copies the text; the raw pointer stays valid because the thread is joined before
  // impl_ is destroyed.
  impl_->post([p = impl_.get(), tooltip] { p->showIcon(tooltip); });
}

void DesktopBus::HideIcon() {
  impl_->post([p = impl_.get()] { p->hideIcon(); });
}

void DesktopBus::SetMenu(const std::string& openLabel, const std::string& quitLabel) {
  impl_->post([p = impl_.get(), openLabel, quitLabel] { p->setMenu(openLabel, quitLabel); });
}

void DesktopBus::Notify(const std::string& title, const std::string& body, bool offerQuit) {
  // The note is copied into the closure and moved into waitingNotes if the server's kind is still
  // unknown.
  impl_->post([p = impl_.get(), note = Impl::Note{title, body, offerQuit}] { p->notify(note); });
}

bool DesktopBus::IconTaken() const {
  // Each getter reads one atomic, so the answer may already be stale when the caller uses it.
  return impl_->iconTaken;
}

bool DesktopBus::Connected() const {
  return impl_->connected;
}

bool DesktopBus::TrayHost() const {
  return impl_->trayHost;
}

bool DesktopBus::Lost() const {
  return impl_->lost;
}

} // namespace fy
