// Runs the tray icon and the notifications against real peers on a private session bus: a tray watcher,
// and a notification daemon on a virtual display. The desktop of whoever runs the tests is never touched.
#include "platform/bus_testing.h"
#include "shell/desktopbus.h"
#include "shell/trayicon.h"

#include "platform/process.h"
#include "util/testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace fy {
namespace {

using testing::BusPtr;
using testing::Child;
using testing::connectTo;
using testing::MessagePtr;
using testing::readLine;
using testing::SlotPtr;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Well-known bus names, object paths and interfaces from the tray item, menu and desktop
// notification specifications; kDunstIface is the notification daemon's own control interface,
// used only to inspect and click what it shows.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuIface = "com.canonical.dbusmenu";
constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";
constexpr const char* kDunstIface = "org.dunstproject.cmd0";

// ---- processes -----------------------------------------------------------------------------------------

// A blocking call; on failure the reply is empty and `error` names the D-Bus error.
template <class... Args>
MessagePtr tryCall(sd_bus* bus, const std::string& dest, const char* path, const char* iface,
                   const char* member, std::string* error, const char* types, Args... args) {
  // SD_BUS_ERROR_NULL must be set before the call so that sd_bus_error_free below is valid even
  // when the call never fills the error in.
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // The variadic args are passed as `types` describes them, so their C types must match the
  // signature letters exactly; a 'u' needs an unsigned 32-bit value, hence the 0u literals the
  // tests pass.
  int r = sd_bus_call_method(bus, dest.c_str(), path, iface, member, &err, &reply, types, args...);
  // A negative result can also come from the transport rather than from the peer; then err.name
  // stays unset and the errno text is reported instead.
  if (r < 0 && error) *error = err.name ? err.name : std::strerror(-r);
  sd_bus_error_free(&err);
  // On failure `reply` is still null, so the returned pointer is empty and callers can test it as
  // a bool.
  return MessagePtr(reply);
}

// Like tryCall, but records a non-fatal test failure naming the member, destination, path and
// error, so callers only need to check the reply for emptiness.
template <class... Args>
MessagePtr call(sd_bus* bus, const std::string& dest, const char* path, const char* iface, const char* member,
                const char* types, Args... args) {
  std::string error;
  auto reply = tryCall(bus, dest, path, iface, member, &error, types, args...);
  if (!reply) ADD_FAILURE() << member << " on " << dest << path << ": " << error;
  return reply;
}

// The reply stands before the property's variant.
MessagePtr getProperty(sd_bus* bus, const std::string& dest, const char* path, const char* iface,
                       const char* name) {
  // Properties.Get answers with a single variant; the caller still enters or reads it with the
  // property's own type.
  return call(bus, dest, path, "org.freedesktop.DBus.Properties", "Get", "ss", iface, name);
}

// Reads an 'as' array at the message's current position; if the next item is not such an array, it
// returns an empty vector and leaves the position unchanged.
std::vector<std::string> readStrings(sd_bus_message* m) {
  std::vector<std::string> out;
  if (sd_bus_message_enter_container(m, 'a', "s") < 0) return out;
  const char* s = nullptr;
  // sd_bus_message_read returns 0 at the end of the array, which ends the loop.
  while (sd_bus_message_read(m, "s", &s) > 0)
    out.emplace_back(s);
  // Leaving the array lets the caller keep reading whatever follows it.
  sd_bus_message_exit_container(m);
  return out;
}

std::string stringProperty(sd_bus* bus, const std::string& dest, const char* path, const char* iface,
                           const char* name) {
  auto reply = getProperty(bus, dest, path, iface, name);
  const char* value = nullptr;
  // Answers "<unreadable>" for a failed call or a variant that does not hold a string, so an
  // EXPECT_EQ reports a plain mismatch.
  if (!reply || sd_bus_message_read(reply.get(), "v", "s", &value) < 0) return "<unreadable>";
  return value;
}

bool hasOwner(sd_bus* bus, const char* name) {
  auto reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "NameHasOwner", "s", name);
  int owned = 0;
  // D-Bus booleans are read into an int, because that is how sd-bus stores 'b' values.
  return reply && sd_bus_message_read(reply.get(), "b", &owned) >= 0 && owned;
}

// Serves this side's connection until `done` holds; the DesktopBus answers on its own thread meanwhile.
bool pumpUntil(sd_bus* bus, const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  // Every round first drains what has arrived, so replies and signal handlers on `bus` run before
  // `done` is checked; the 20 ms wait bounds each round, so `done` and the deadline are still
  // checked when no traffic arrives.
  auto deadline = Clock::now() + limit;
  for (;;) {
    // sd_bus_process returns a positive value while it did work, so this empties the queue before
    // `done` is checked.
    while (sd_bus_process(bus, nullptr) > 0) {
    }
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    // sd-bus takes the timeout in microseconds: 20'000 is 20 ms.
    sd_bus_wait(bus, 20'000);
  }
}

// A variant's text, or its type in angle brackets when it holds no string.
std::string readVariantText(sd_bus_message* m) {
  char type = 0;
  const char* contents = nullptr;
  // Peeking does not move the read position, so the variant can still be read or skipped as a
  // whole below.
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v') return "<missing>";
  std::string sig = contents;
  if (sig == "s") {
    const char* s = nullptr;
    sd_bus_message_read(m, "v", "s", &s);
    return s;
  }
  // A variant that is not a string is skipped whole, so the caller stays on the next item; a 'u'
  // variant, for example, comes back as "<u>".
  sd_bus_message_skip(m, "v");
  return "<" + sig + ">";
}

// Reads an a{sv} dictionary into a map, rendering each value with readVariantText, so a boolean
// shows up as "<b>"; a missing or empty dictionary gives an empty map.
std::map<std::string, std::string> readProps(sd_bus_message* m) {
  std::map<std::string, std::string> props;
  sd_bus_message_enter_container(m, 'a', "{sv}");
  // Each dictionary entry is an 'e' container; entering one fails at the end of the array, which
  // ends the loop.
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    props[key] = readVariantText(m);
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  return props;
}

// One item of a menu layout: its numeric id, its properties as text and its children in order; id
// -1 means nothing was read.
struct MenuNode {
  int id = -1;
  std::map<std::string, std::string> props;
  std::vector<MenuNode> children;
};

// Reads one (ia{sv}av) layout node recursively; each child sits in its own variant, which is
// entered before the recursion and left after it.
MenuNode readMenuNode(sd_bus_message* m) {
  MenuNode node;
  sd_bus_message_enter_container(m, 'r', "ia{sv}av");
  sd_bus_message_read(m, "i", &node.id);
  node.props = readProps(m);
  sd_bus_message_enter_container(m, 'a', "v");
  while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
    node.children.push_back(readMenuNode(m));
    sd_bus_message_exit_container(m);
  }
  // The first exit leaves the children array and the second leaves the node's own struct.
  sd_bus_message_exit_container(m);
  sd_bus_message_exit_container(m);
  return node;
}

struct Layout {
  uint32_t revision = 0;
  MenuNode root;
};

// Parent 0 is the root, depth -1 asks for the whole subtree and depth 0 for the node alone; the
// final 0 is an empty list of property names, which asks for all properties.
std::optional<Layout> getLayout(sd_bus* bus, const std::string& item, int parent = 0, int depth = -1) {
  auto reply = call(bus, item, "/MenuBar", kMenuIface, "GetLayout", "iias", parent, depth, 0);
  if (!reply) return std::nullopt;
  Layout layout;
  // The reply gives the layout revision first and the root node after it.
  sd_bus_message_read(reply.get(), "u", &layout.revision);
  layout.root = readMenuNode(reply.get());
  return layout;
}

// ---- a notification server of our own, where a real one cannot show the case ---------------------------

// The "image-data" hint of a notification.
struct NoteImage {
  // The fields follow the order of the image-data hint's (iiibiiay) struct.
  int32_t width = 0, height = 0, rowstride = 0;
  int alpha = 0;
  int32_t bits = 0, channels = 0;
  std::vector<uint8_t> data;
};

struct SentNote {
  std::string app, icon, summary, body;
  // The default is not 0, so a test expecting 0 proves that the field was actually read from the
  // call.
  uint32_t replaces = 99;
  std::vector<std::string> actions;
  std::vector<std::string> hints; // their names
  std::optional<NoteImage> image;
  int32_t timeout = 0;
};

// Collects the name of every hint but decodes only image-data. Returns the result of leaving the
// hints array, which is negative when there was no array to leave.
int readHints(sd_bus_message* m, SentNote& note) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    note.hints.emplace_back(key);
    // The hint is decoded only when its variant holds exactly the image struct; any other content
    // falls through to the skip below.
    if (std::string_view(key) == "image-data" && sd_bus_message_enter_container(m, 'v', "(iiibiiay)") > 0) {
      NoteImage img;
      const void* data = nullptr;
      size_t size = 0;
      // The variant and the struct inside it are two containers, which is why there are two exits
      // below.
      sd_bus_message_enter_container(m, 'r', "iiibiiay");
      sd_bus_message_read(m, "iiibii", &img.width, &img.height, &img.rowstride, &img.alpha, &img.bits,
                          &img.channels);
      // The array pointer points into the message, so the bytes are copied before the message is
      // freed.
      sd_bus_message_read_array(m, 'y', &data, &size);
      img.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
      sd_bus_message_exit_container(m);
      note.image = img;
      sd_bus_message_exit_container(m);
    } else {
      sd_bus_message_skip(m, "v");
    }
    // Leaves the dictionary entry so the next entry can be entered.
    sd_bus_message_exit_container(m);
  }
  return sd_bus_message_exit_container(m);
}

// A notification server on its own connection that offers the capabilities a test chooses, records
// every Notify call with its sender, and emits action and close signals on demand. Its handlers
// run only while its connection is processed, which the tests do by pumping server.bus().
class FakeNotifyServer {
public:
  // The object is added before the name is requested, so a client that sees the name owned already
  // finds the methods behind it.
  FakeNotifyServer(const std::string& address, std::vector<std::string> caps) : caps_(std::move(caps)) {
    bus_ = connectTo(address);
    if (!bus_) return;
    sd_bus_slot* slot = nullptr;
    // The slot is kept in object_, so the object stays registered for as long as the server lives.
    if (sd_bus_add_object_vtable(bus_.get(), &slot, kNotifyPath, kNotifications, kVtable, this) >= 0)
      object_.reset(slot);
    // With flags 0 the request neither queues nor replaces an owner, so ok_ is false when another
    // server already holds the name.
    ok_ = object_ && sd_bus_request_name(bus_.get(), kNotifications, 0) >= 0;
  }

  bool ok() const { return ok_; }
  sd_bus* bus() { return bus_.get(); }
  const std::vector<SentNote>& notes() const { return notes_; }
  int capsAsked() const { return capsAsked_; }

  // The DesktopBus that sent the last notification.
  const std::string& peer() const { return peer_; }

  // A round trip to `peer`: once it answers, it has handled every signal this server sent before.
  void sync(const std::string& peer) {
    // Pinging the peer's unique name is a round trip: the reply is sent only after the messages
    // queued before it have been read. ASSERT_TRUE in a void function only returns from sync
    // itself.
    ASSERT_TRUE(call(bus_.get(), peer, "/", "org.freedesktop.DBus.Peer", "Ping", ""));
  }

  void emitAction(uint32_t id, const char* key) {
    // The signal is broadcast, so the DesktopBus must use the id to tell whether the action
    // belongs to one of its notifications.
    sd_bus_emit_signal(bus_.get(), kNotifyPath, kNotifications, "ActionInvoked", "us", id, key);
  }
  void emitClosed(uint32_t id) {
    // Reason 2 in the notification specification means that the user dismissed the notification.
    sd_bus_emit_signal(bus_.get(), kNotifyPath, kNotifications, "NotificationClosed", "uu", id, 2u);
  }

private:
  static FakeNotifyServer* self(void* u) { return static_cast<FakeNotifyServer*>(u); }

  // Counts each request, so the tests can check that the DesktopBus asks for capabilities only
  // once and then reuses the answer.
  static int getCapabilities(sd_bus_message* m, void* u, sd_bus_error*) {
    FakeNotifyServer* s = self(u);
    ++s->capsAsked_;
    sd_bus_message* raw = nullptr;
    sd_bus_message_new_method_return(m, &raw);
    MessagePtr reply(raw);
    sd_bus_message_open_container(reply.get(), 'a', "s");
    for (const auto& c : s->caps_)
      sd_bus_message_append(reply.get(), "s", c.c_str());
    sd_bus_message_close_container(reply.get());
    // A null bus sends the reply on the connection the call came in on.
    return sd_bus_send(nullptr, reply.get(), nullptr);
  }

  static int notify(sd_bus_message* m, void* u, sd_bus_error*) {
    FakeNotifyServer* s = self(u);
    SentNote note;
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    // The arguments follow the Notify signature: application name, id to replace, icon, summary
    // and body, then actions, hints and timeout.
    int r = sd_bus_message_read(m, "susss", &app, &note.replaces, &icon, &summary, &body);
    if (r < 0) return r;
    note.app = app;
    note.icon = icon;
    note.summary = summary;
    note.body = body;
    note.actions = readStrings(m);
    // The result is ignored; when the hints cannot be read, note.image simply stays empty.
    readHints(m, note);
    sd_bus_message_read(m, "i", &note.timeout);
    s->notes_.push_back(note);
    // The sender's unique name is kept so that sync can ping exactly that connection.
    s->peer_ = sd_bus_message_get_sender(m);
    // Post-increment: the first notification gets 41, the next 42, and so on.
    return sd_bus_reply_method_return(m, "u", s->nextId_++);
  }

  // Declaring the signals makes the server describe them to clients.
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetCapabilities", "", "as", getCapabilities, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("ActionInvoked", "us", 0),
      SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
      SD_BUS_VTABLE_END,
  };

  std::vector<std::string> caps_;
  BusPtr bus_;
  SlotPtr object_;
  bool ok_ = false;
  std::vector<SentNote> notes_;
  std::string peer_;
  int capsAsked_ = 0;
  uint32_t nextId_ = 41; // far from 1, so an id that merely counts up by chance is not taken for ours
};

// ---- fixture -------------------------------------------------------------------------------------------

struct Calls {
  // Atomic, because the callbacks run on the DesktopBus thread while the test thread reads the
  // counts.
  std::atomic<int> activate{0}, open{0}, quit{0}, clicked{0};

  DesktopBus::Callbacks callbacks() {
    // The lambdas are in the field order of Callbacks (activate, openChosen, quitChosen,
    // notificationClicked) and capture `this`, so a Calls must outlive every DesktopBus it was
    // given to.
    return {[this] { ++activate; }, [this] { ++open; }, [this] { ++quit; }, [this] { ++clicked; }};
  }
};

// A helper that starts a peer returns early on a skip or a fatal failure; so must the test.
#define FY_PEER(start)                                                                                       \
  do {                                                                                                       \
    start;                                                                                                   \
    if (IsSkipped() || HasFatalFailure()) return;                                                            \
  } while (0)

// Polls every 10 ms without processing any connection; it is for state that changes on the
// DesktopBus's own thread, such as IconTaken, TrayHost, Lost and the callback counts.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A session bus of our own, without service activation, so nothing starts behind the test's back.
class DesktopBusTest : public ::testing::Test {
protected:
  // Members are destroyed in reverse order, so the temporary folder that holds the socket, the
  // configs and the logs goes last.
  fy::testing::TempDir tmp_;
  Child daemon_;
  std::string address_;
  std::optional<fy::testing::ScopedEnv> busEnv_;
  BusPtr client_; // the test's view, standing in for tray hosts and asking the peers
  Child watcher_;
  Child xvfb_;
  Child dunst_;
  Calls calls_;

  void SetUp() override {
    // Without a broker there is nothing to test against, so the test is skipped rather than
    // failed.
    fs::path dbus = findOnPath("dbus-daemon");
    if (dbus.empty()) GTEST_SKIP() << "dbus-daemon is not installed (package dbus)";
    fs::path config = tmp_ / "bus.conf";
    // A session bus listening on a socket inside the temporary folder. Its policy lets any
    // connection own any name and send anywhere, and it names no service folders, so nothing is
    // activated on demand.
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << (tmp_ / "bus").string()
        << "</listen><policy context=\"default\"><allow send_destination=\"*\" "
           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
           "</busconfig>\n";
    // --nofork keeps the broker as this child, and --print-address=1 writes its address to
    // standard output, which {.out = true} makes readable through out().
    ASSERT_TRUE(daemon_.start(
        dbus, {"--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=1"},
        {"PATH=/usr/bin:/bin"}, tmp_ / "dbus.log", {.out = true}));
    address_ = readLine(daemon_.out(), 10s);
    ASSERT_FALSE(address_.empty()) << "dbus-daemon printed no address; see " << (tmp_ / "dbus.log");
    // Sets the session bus address in the test process itself, so DesktopBus::Start, which runs
    // here, connects to the private broker.
    busEnv_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
    client_ = connectTo(address_);
    ASSERT_TRUE(client_);
  }

  // A minimal environment for the peers: HOME and XDG_CONFIG_HOME point into the temporary folder,
  // so no personal settings are read, and DISPLAY is added only for a peer that draws.
  std::vector<std::string> peerEnv(const std::string& display = {}) const {
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + (tmp_ / "home").string(),
                                 "XDG_CONFIG_HOME=" + (tmp_ / "config").string(),
                                 "DBUS_SESSION_BUS_ADDRESS=" + address_};
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    return env;
  }

  // Daemons take their name a moment before they serve their objects, so wait for an answer instead.
  void waitUntilServing(const char* name, const std::function<MessagePtr()>& ask, const fs::path& log) {
    // Each try is a blocking call; between tries pumpUntil waits up to 20 ms, so this keeps asking
    // for up to ten seconds.
    ASSERT_TRUE(pumpUntil(client_.get(), [&] { return ask() != nullptr; }))
        << name << " did not start serving; see " << log;
  }

  void startWatcher() {
    // The tray watcher is an external program; without it the test is skipped.
    fs::path program = findOnPath("status-notifier-watcher");
    if (program.empty())
      GTEST_SKIP() << "status-notifier-watcher is not installed "
                      "(package haskell-status-notifier-item-utils)";
    // Any earlier watcher is stopped first, so the restart tests can call this again.
    watcher_.stop();
    ASSERT_TRUE(watcher_.start(program, {}, peerEnv(), tmp_ / "watcher.log"));
    waitUntilServing(
        kWatcher,
        [&] {
          // A null error pointer keeps the failed tries of the wait from being reported as test
          // failures.
          return tryCall(client_.get(), kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                         "Get", nullptr, "ss", kWatcher, "RegisteredStatusNotifierItems");
        },
        tmp_ / "watcher.log");
  }

  // The daemon draws its bubbles on a display; a virtual one picks a free number itself.
  void startDunst() {
    fs::path xvfb = findOnPath("Xvfb");
    fs::path dunst = findOnPath("dunst");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    if (dunst.empty()) GTEST_SKIP() << "dunst is not installed (package dunst)";
    // -displayfd 1 makes the virtual display server pick a free display number and write it to
    // standard output.
    ASSERT_TRUE(xvfb_.start(xvfb, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
                            {"PATH=/usr/bin:/bin"}, tmp_ / "xvfb.log", {.out = true}));
    // The number comes without the colon, which is added when DISPLAY is set.
    std::string display = readLine(xvfb_.out(), 15s);
    ASSERT_FALSE(display.empty()) << "Xvfb named no display; see " << (tmp_ / "xvfb.log");
    fs::path rc = tmp_ / "dunstrc";
    // Full markup makes the daemon parse the body, so any escaping is visible in what it keeps.
    std::ofstream(rc) << "[global]\n    markup = full\n";
    ASSERT_TRUE(dunst_.start(dunst, {"-config", rc.string()}, peerEnv(":" + display), tmp_ / "dunst.log"));
    waitUntilServing(
        kNotifications,
        [&] {
          return tryCall(client_.get(), kNotifications, kNotifyPath, kNotifications, "GetCapabilities",
                         nullptr, "");
        },
        tmp_ / "dunst.log");
  }

  std::unique_ptr<DesktopBus> startBus() {
    // Start waits up to a second for the connection to settle, so on the private bus Connected()
    // should already be true.
    auto bus = DesktopBus::Start(calls_.callbacks(), "Ferrowynd");
    EXPECT_TRUE(bus->Connected());
    return bus;
  }

  std::vector<std::string> registeredItems() {
    auto reply = getProperty(client_.get(), kWatcher, "/StatusNotifierWatcher", kWatcher,
                             "RegisteredStatusNotifierItems");
    // The value arrives inside a variant, which has to be entered before the 'as' array can be
    // read.
    if (!reply || sd_bus_message_enter_container(reply.get(), 'v', "as") < 0) return {};
    return readStrings(reply.get());
  }

  // The bus name of our item as the watcher lists it (it may append the object path).
  std::optional<std::string> ourItem() {
    // An item's name is taken to start with the item interface and this process's id, each
    // followed by a dash; only that prefix is matched, because the rest can differ.
    const std::string prefix = std::string(kItemIface) + "-" + std::to_string(::getpid()) + "-";
    for (const auto& entry : registeredItems())
      if (entry.rfind(prefix, 0) == 0) return entry.substr(0, entry.find('/'));
    return std::nullopt;
  }

  // Shows the icon, waits for the watcher to list it, and returns its bus name.
  std::string shownItem(DesktopBus& bus, const std::string& tooltip = "Ready to play") {
    bus.ShowIcon(tooltip);
    std::optional<std::string> item;
    // Both signs are awaited, because the watcher can list the item before the DesktopBus has seen
    // its registration accepted; the assignment keeps the last name that was found.
    EXPECT_TRUE(pumpUntil(client_.get(), [&] { return (item = ourItem()) && bus.IconTaken(); }))
        << "the watcher never listed the icon; see " << (tmp_ / "watcher.log");
    // An empty name on timeout lets the caller stop with ASSERT_FALSE(item.empty()).
    return item.value_or("");
  }
};

// ---- the tray icon -------------------------------------------------------------------------------------

struct Pixmap {
  int width = 0, height = 0;
  std::vector<uint8_t> argb;
};

// Reads an a(iiay) pixmap list at the current position, copying each pixmap's bytes out of the
// message.
std::vector<Pixmap> readPixmaps(sd_bus_message* m) {
  std::vector<Pixmap> out;
  sd_bus_message_enter_container(m, 'a', "(iiay)");
  while (sd_bus_message_enter_container(m, 'r', "iiay") > 0) {
    Pixmap p;
    const void* data = nullptr;
    size_t size = 0;
    sd_bus_message_read(m, "ii", &p.width, &p.height);
    sd_bus_message_read_array(m, 'y', &data, &size);
    p.argb.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    sd_bus_message_exit_container(m);
    out.push_back(std::move(p));
  }
  sd_bus_message_exit_container(m);
  return out;
}

// ToolTip is a struct of icon name, pixmaps, title and text; the pixmaps are skipped and the title
// is returned, which is where the tooltip text given to ShowIcon is expected.
std::string toolTipText(sd_bus* bus, const std::string& item) {
  auto reply = getProperty(bus, item, "/StatusNotifierItem", kItemIface, "ToolTip");
  const char *icon = nullptr, *title = nullptr, *text = nullptr;
  if (!reply || sd_bus_message_enter_container(reply.get(), 'v', "(sa(iiay)ss)") < 0 ||
      sd_bus_message_enter_container(reply.get(), 'r', "sa(iiay)ss") < 0 ||
      sd_bus_message_read(reply.get(), "s", &icon) < 0 || sd_bus_message_skip(reply.get(), "a(iiay)") < 0 ||
      sd_bus_message_read(reply.get(), "ss", &title, &text) < 0)
    return "<unreadable>";
  return title;
}

TEST_F(DesktopBusTest, IconIsListedByTheWatcherWithItsProperties) {
  FY_PEER(startWatcher());
  auto bus = startBus();
  std::string item = shownItem(*bus, "Nothing running");
  ASSERT_FALSE(item.empty());

  sd_bus* c = client_.get();
  const char* path = "/StatusNotifierItem";
  EXPECT_EQ(stringProperty(c, item, path, kItemIface, "Title"), "Ferrowynd Launcher");
  EXPECT_EQ(stringProperty(c, item, path, kItemIface, "Id"), "ferrowynd-launcher");
  EXPECT_EQ(stringProperty(c, item, path, kItemIface, "Category"), "ApplicationStatus");
  EXPECT_EQ(stringProperty(c, item, path, kItemIface, "Status"), "Active");
  EXPECT_EQ(toolTipText(c, item), "Nothing running");

  auto menu = getProperty(c, item, path, kItemIface, "Menu");
  const char* menuPath = nullptr;
  ASSERT_TRUE(menu);
  // Menu is an object path ('o'), not a string, so it is read with its own type.
  ASSERT_GE(sd_bus_message_read(menu.get(), "v", "o", &menuPath), 0);
  EXPECT_STREQ(menuPath, "/MenuBar");
  auto isMenu = getProperty(c, item, path, kItemIface, "ItemIsMenu");
  // Starting at 1 means that EXPECT_FALSE can pass only if a false value was actually read.
  int itemIsMenu = 1;
  ASSERT_TRUE(isMenu);
  ASSERT_GE(sd_bus_message_read(isMenu.get(), "v", "b", &itemIsMenu), 0);
  EXPECT_FALSE(itemIsMenu);

  auto pixReply = getProperty(c, item, path, kItemIface, "IconPixmap");
  ASSERT_TRUE(pixReply);
  ASSERT_GE(sd_bus_message_enter_container(pixReply.get(), 'v', "a(iiay)"), 0);
  auto pixmaps = readPixmaps(pixReply.get());
  std::vector<int> sizes;
  for (const auto& p : pixmaps) {
    sizes.push_back(p.width);
    EXPECT_EQ(p.width, p.height);
    // Each pixel takes 4 bytes, so a 16 px icon must have 16 * 16 * 4 = 1024 bytes.
    ASSERT_EQ(p.argb.size(), static_cast<size_t>(p.width) * p.height * 4) << "size " << p.width;
    // Alpha comes first: the rounded corner is clear, the flame in the middle solid and warm.
    const uint8_t* corner = &p.argb[0];
    // Byte offset of the centre pixel; for 16 px that is (8 * 16 + 8) * 4 = 544.
    const uint8_t* middle = &p.argb[((p.height / 2) * p.width + p.width / 2) * 4];
    EXPECT_EQ(corner[0], 0) << "size " << p.width;
    EXPECT_EQ(middle[0], 255) << "size " << p.width;
    // With alpha first, byte 1 is red and byte 3 is blue, so red must exceed blue by more than
    // 100.
    EXPECT_GT(middle[1], middle[3] + 100) << "size " << p.width;
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64}));

  // Showing again only changes the tooltip, and hosts are told to read it again.
  std::atomic<int> newToolTip{0};
  sd_bus_slot* raw = nullptr;
  // Matches NewToolTip only from the item's bus name; the handler runs while pumpUntil processes
  // `c` and counts through the user pointer.
  ASSERT_GE(sd_bus_match_signal(
                c, &raw, item.c_str(), path, kItemIface, "NewToolTip",
                [](sd_bus_message*, void* u, sd_bus_error*) {
                  ++*static_cast<std::atomic<int>*>(u);
                  return 0;
                },
                &newToolTip),
            0);
  // The match is removed when this owner goes out of scope.
  SlotPtr match(raw);
  bus->ShowIcon("Playing Skyfarer");
  EXPECT_TRUE(pumpUntil(c, [&] { return newToolTip > 0; }));
  EXPECT_EQ(toolTipText(c, item), "Playing Skyfarer");
  // A second ShowIcon must reuse the registered item rather than add another one.
  EXPECT_EQ(registeredItems().size(), 1u);
}

TEST_F(DesktopBusTest, ClicksOnTheIconAndTheMenuReachTheCallbacks) {
  FY_PEER(startWatcher());
  auto bus = startBus();
  std::string item = shownItem(*bus);
  ASSERT_FALSE(item.empty());
  sd_bus* c = client_.get();

  struct Case {
    const char* what;
    std::function<MessagePtr()> send;
    int activate, open, quit;
  };
  // Builds a dbusmenu Event call for item `id`, carrying an empty string variant as data and a
  // zero timestamp.
  auto event = [&](int id, const char* kind) {
    // Captures by value, because the returned lambda is stored in the cases table and called
    // later.
    return [=] { return call(c, item, "/MenuBar", kMenuIface, "Event", "isvu", id, kind, "s", "", 0u); };
  };
  // Ids 1, 2 and 3 are the open entry, the separator and the quit entry, as the layout test shows.
  const Case cases[] = {
      {"Activate", [&] { return call(c, item, "/StatusNotifierItem", kItemIface, "Activate", "ii", 10, 10); },
       1, 0, 0},
      {"SecondaryActivate",
       [&] { return call(c, item, "/StatusNotifierItem", kItemIface, "SecondaryActivate", "ii", 0, 0); }, 1,
       0, 0},
      {"ContextMenu",
       [&] { return call(c, item, "/StatusNotifierItem", kItemIface, "ContextMenu", "ii", 0, 0); }, 0, 0, 0},
      {"Scroll",
       [&] { return call(c, item, "/StatusNotifierItem", kItemIface, "Scroll", "is", 1, "vertical"); }, 0, 0,
       0},
      {"open clicked", event(1, "clicked"), 0, 1, 0},
      {"quit clicked", event(3, "clicked"), 0, 0, 1},
      {"separator clicked", event(2, "clicked"), 0, 0, 0},
      {"quit hovered", event(3, "hovered"), 0, 0, 0},
      {"quit clicked in a group",
       [&] {
         // For an array of structs sd-bus takes the element count first (2) and then each struct's
         // fields in turn.
         return call(c, item, "/MenuBar", kMenuIface, "EventGroup", "a(isvu)", 2, 1, "hovered", "s", "", 0u,
                     3, "clicked", "s", "", 0u);
       },
       0, 0, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Only these three counts are reset; `clicked` must stay 0 through all the cases, which is
    // checked after the loop.
    calls_.activate = calls_.open = calls_.quit = 0;
    // Callbacks run before the reply goes out, so the counts are final when the call returns.
    ASSERT_TRUE(k.send());
    EXPECT_EQ(calls_.activate, k.activate);
    EXPECT_EQ(calls_.open, k.open);
    EXPECT_EQ(calls_.quit, k.quit);
  }
  EXPECT_EQ(calls_.clicked, 0);

  // An unknown item is refused rather than silently taken for another.
  std::string error;
  // Id 7 names no menu item.
  EXPECT_FALSE(tryCall(c, item, "/MenuBar", kMenuIface, "Event", &error, "isvu", 7, "clicked", "s", "", 0u));
  EXPECT_EQ(error, "org.freedesktop.DBus.Error.InvalidArgs");
  // A group with one unknown id (7) and one valid id (1): the reply lists the ids it could not
  // find, and the valid event is still delivered.
  auto group = call(c, item, "/MenuBar", kMenuIface, "EventGroup", "a(isvu)", 2, 7, "clicked", "s", "", 0u, 1,
                    "clicked", "s", "", 0u);
  ASSERT_TRUE(group);
  const void* bad = nullptr;
  size_t badSize = 0;
  // The reply's 'ai' array of unknown ids must hold exactly one int32 value.
  ASSERT_GE(sd_bus_message_read_array(group.get(), 'i', &bad, &badSize), 0);
  ASSERT_EQ(badSize, sizeof(int32_t));
  EXPECT_EQ(*static_cast<const int32_t*>(bad), 7);
  // The last case reset `open` to 0, so 1 shows that the valid event in the group was delivered.
  EXPECT_EQ(calls_.open, 1);
}

TEST_F(DesktopBusTest, MenuShowsTheLabelsItIsGivenAndAnnouncesChanges) {
  FY_PEER(startWatcher());
  auto bus = startBus();
  bus->SetMenu("Open Ferrowynd", "Quit");
  std::string item = shownItem(*bus);
  ASSERT_FALSE(item.empty());
  sd_bus* c = client_.get();

  auto before = getLayout(c, item);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->root.id, 0);
  // A node that has children must say it displays a submenu.
  EXPECT_EQ(before->root.props["children-display"], "submenu");
  ASSERT_EQ(before->root.children.size(), 3u);
  EXPECT_EQ(before->root.children[0].id, 1);
  EXPECT_EQ(before->root.children[0].props["label"], "Open Ferrowynd");
  EXPECT_EQ(before->root.children[1].id, 2);
  EXPECT_EQ(before->root.children[1].props["type"], "separator");
  EXPECT_EQ(before->root.children[2].id, 3);
  EXPECT_EQ(before->root.children[2].props["label"], "Quit");

  std::atomic<uint32_t> announced{0};
  sd_bus_slot* raw = nullptr;
  ASSERT_GE(sd_bus_match_signal(
                c, &raw, item.c_str(), "/MenuBar", kMenuIface, "LayoutUpdated",
                [](sd_bus_message* m, void* u, sd_bus_error*) {
                  // The handler keeps the revision only when the update is for the root (parent
                  // 0).
                  uint32_t revision = 0;
                  int32_t parent = -1;
                  if (sd_bus_message_read(m, "ui", &revision, &parent) >= 0 && parent == 0)
                    *static_cast<std::atomic<uint32_t>*>(u) = revision;
                  return 0;
                },
                &announced),
            0);
  SlotPtr match(raw);

  bus->SetMenu("Open Ferrowynd", "Quit Skyfarer & Ferrowynd");
  // Changing a label changes the layout, which must be announced with a new revision.
  ASSERT_TRUE(pumpUntil(c, [&] { return announced != 0; }));
  auto after = getLayout(c, item);
  ASSERT_TRUE(after);
  // The announced revision must match the revision that GetLayout reports.
  EXPECT_EQ(after->revision, announced);
  EXPECT_GT(after->revision, before->revision);
  ASSERT_EQ(after->root.children.size(), 3u);
  EXPECT_EQ(after->root.children[2].props["label"], "Quit Skyfarer & Ferrowynd");

  // The narrower questions a host may ask.
  auto depthZero = getLayout(c, item, 0, 0);
  ASSERT_TRUE(depthZero);
  EXPECT_TRUE(depthZero->root.children.empty());
  // Parent 3 makes the quit entry the root of the returned layout.
  auto single = getLayout(c, item, 3);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->root.id, 3);
  EXPECT_EQ(single->root.props["label"], "Quit Skyfarer & Ferrowynd");
  auto prop = call(c, item, "/MenuBar", kMenuIface, "GetProperty", "is", 1, "label");
  ASSERT_TRUE(prop);
  EXPECT_EQ(readVariantText(prop.get()), "Open Ferrowynd");
  // Two ids {1, 3} and one property name {"label"}: only that property may come back for each
  // item.
  auto group = call(c, item, "/MenuBar", kMenuIface, "GetGroupProperties", "aias", 2, 1, 3, 1, "label");
  ASSERT_TRUE(group);
  std::map<int, std::map<std::string, std::string>> byId;
  ASSERT_GE(sd_bus_message_enter_container(group.get(), 'a', "(ia{sv})"), 0);
  while (sd_bus_message_enter_container(group.get(), 'r', "ia{sv}") > 0) {
    int id = -1;
    sd_bus_message_read(group.get(), "i", &id);
    byId[id] = readProps(group.get());
    sd_bus_message_exit_container(group.get());
  }
  EXPECT_EQ(byId[1], (std::map<std::string, std::string>{{"label", "Open Ferrowynd"}}));
  EXPECT_EQ(byId[3], (std::map<std::string, std::string>{{"label", "Quit Skyfarer & Ferrowynd"}}));
  std::string error;
  // Parent 9 names no item, so the request is refused.
  EXPECT_FALSE(tryCall(c, item, "/MenuBar", kMenuIface, "GetLayout", &error, "iias", 9, -1, 0));
  EXPECT_EQ(error, "org.freedesktop.DBus.Error.InvalidArgs");
  auto about = call(c, item, "/MenuBar", kMenuIface, "AboutToShow", "i", 0);
  int needsUpdate = 1;
  ASSERT_TRUE(about);
  ASSERT_GE(sd_bus_message_read(about.get(), "b", &needsUpdate), 0);
  // False means that the host need not fetch the layout again before showing the menu.
  EXPECT_FALSE(needsUpdate);

  EXPECT_EQ(readVariantText(getProperty(c, item, "/MenuBar", kMenuIface, "Status").get()), "normal");
  EXPECT_EQ(readVariantText(getProperty(c, item, "/MenuBar", kMenuIface, "TextDirection").get()), "ltr");
  auto version = getProperty(c, item, "/MenuBar", kMenuIface, "Version");
  uint32_t v = 0;
  ASSERT_TRUE(version);
  ASSERT_GE(sd_bus_message_read(version.get(), "v", "u", &v), 0);
  // The menu interface reports version 3.
  EXPECT_EQ(v, 3u);

  // A single underscore would mark the next letter as an access key and vanish: names keep theirs.
  const uint32_t last = announced;
  bus->SetMenu("Open Sky_Fire Launcher", "Quit Sky__Fire");
  // Waits for a revision other than the last one seen, since the announcement from the earlier
  // change is still stored.
  ASSERT_TRUE(pumpUntil(c, [&] { return announced != last; }));
  auto underscores = getLayout(c, item);
  ASSERT_TRUE(underscores);
  ASSERT_EQ(underscores->root.children.size(), 3u);
  // Each underscore is doubled: "Sky_Fire" becomes "Sky__Fire" and "Sky__Fire" becomes
  // "Sky____Fire".
  EXPECT_EQ(underscores->root.children[0].props["label"], "Open Sky__Fire Launcher");
  EXPECT_EQ(underscores->root.children[2].props["label"], "Quit Sky____Fire");
  auto label = call(c, item, "/MenuBar", kMenuIface, "GetProperty", "is", 1, "label");
  ASSERT_TRUE(label);
  EXPECT_EQ(readVariantText(label.get()), "Open Sky__Fire Launcher");
}

TEST_F(DesktopBusTest, TrayHostIsKnownAtStartAndFollowed) {
  {
    // A DesktopBus started with no watcher at all, destroyed at the end of this scope before a
    // watcher starts.
    auto bus = startBus();
    EXPECT_FALSE(bus->TrayHost()) << "no watcher at all";
  }
  FY_PEER(startWatcher());
  auto bus = startBus();
  EXPECT_FALSE(bus->TrayHost()) << "a watcher alone draws no icons";

  // A panel comes: it takes a host name and registers it with the watcher.
  const char* host = "org.kde.StatusNotifierHost-4242";
  // The test's own connection plays the panel by taking a host name.
  ASSERT_GE(sd_bus_request_name(client_.get(), host, 0), 0);
  auto registerHost = [&] {
    return call(client_.get(), kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierHost",
                "s", host);
  };
  ASSERT_TRUE(registerHost());
  EXPECT_TRUE(eventually([&] { return bus->TrayHost(); })) << "the new host was not noticed";
  // A new DesktopBus has to see the existing host within Start's wait; it is destroyed at the end
  // of this statement.
  EXPECT_TRUE(startBus()->TrayHost()) << "a host that was there before the start";

  // A restarted watcher knows no hosts, which is why the host registers again below.
  watcher_.stop();
  EXPECT_TRUE(eventually([&] { return !bus->TrayHost(); })) << "the watcher went, and its hosts with it";
  FY_PEER(startWatcher());
  ASSERT_TRUE(registerHost());
  EXPECT_TRUE(eventually([&] { return bus->TrayHost(); })) << "a host on a restarted watcher";
}

TEST_F(DesktopBusTest, ABusThatGoesAwayIsReportedLost) {
  auto bus = startBus();
  EXPECT_FALSE(bus->Lost());
  // Stopping the broker ends the connection from outside, not by destruction.
  daemon_.stop();
  EXPECT_TRUE(eventually([&] { return bus->Lost(); }));
  EXPECT_FALSE(bus->Connected());
}

TEST_F(DesktopBusTest, WatcherThatComesLaterOrRestartsGetsTheIcon) {
  auto bus = startBus();
  bus->ShowIcon("Ready to play");
  // No watcher is no failure: the icon waits for one.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(bus->IconTaken());
  EXPECT_TRUE(bus->Connected());

  FY_PEER(startWatcher());
  EXPECT_TRUE(pumpUntil(client_.get(), [&] { return ourItem() && bus->IconTaken(); }))
      << "a watcher started after the icon never listed it";

  watcher_.stop();
  // Once the watcher is gone the icon counts as not taken; a new watcher must receive it again
  // without a new ShowIcon.
  EXPECT_TRUE(eventually([&] { return !bus->IconTaken(); }));
  FY_PEER(startWatcher());
  EXPECT_TRUE(pumpUntil(client_.get(), [&] { return ourItem() && bus->IconTaken(); }))
      << "a restarted watcher never listed the icon";
}

TEST_F(DesktopBusTest, HiddenIconLeavesTheWatcherAndCanComeBack) {
  FY_PEER(startWatcher());
  auto bus = startBus();
  std::string item = shownItem(*bus);
  ASSERT_FALSE(item.empty());
  // The unique name that owns the item name is kept, so the same connection can still be called
  // after the item name is released.
  auto owner = call(client_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetNameOwner", "s", item.c_str());
  const char* unique = nullptr;
  ASSERT_TRUE(owner);
  ASSERT_GE(sd_bus_message_read(owner.get(), "s", &unique), 0);

  bus->HideIcon();
  // Hiding must both remove the watcher's listing and release the item's bus name.
  EXPECT_TRUE(pumpUntil(client_.get(), [&] { return !ourItem() && !hasOwner(client_.get(), item.c_str()); }))
      << "the hidden icon is still listed or its name still held";
  EXPECT_FALSE(bus->IconTaken());
  // The objects go too, so a host holding on to the old address finds nothing to click.
  std::string error;
  // The connection itself stays up, but the item's object is gone, so the call finds no object.
  EXPECT_FALSE(
      tryCall(client_.get(), unique, "/StatusNotifierItem", kItemIface, "Activate", &error, "ii", 0, 0));
  EXPECT_EQ(error, "org.freedesktop.DBus.Error.UnknownObject");
  EXPECT_EQ(calls_.activate, 0);

  // Showing the icon again must bring back the same bus name.
  EXPECT_EQ(shownItem(*bus, "Back again"), item);
  EXPECT_EQ(toolTipText(client_.get(), item), "Back again");
}

// ---- notifications -------------------------------------------------------------------------------------

struct DunstNote {
  std::string app, summary, body;
};

// The history reply is an array of a{sv}; readProps returns an empty map once the array is
// exhausted, which ends the loop.
std::vector<DunstNote> dunstHistory(sd_bus* c) {
  std::vector<DunstNote> out;
  auto reply = call(c, kNotifications, kNotifyPath, kDunstIface, "NotificationListHistory", "");
  if (!reply || sd_bus_message_enter_container(reply.get(), 'a', "a{sv}") < 0) return out;
  for (;;) {
    auto props = readProps(reply.get());
    if (props.empty()) break;
    out.push_back({props["appname"], props["summary"], props["body"]});
  }
  return out;
}

uint32_t dunstDisplayed(sd_bus* c) {
  // The number of notifications the daemon currently shows; 0 when the property cannot be read.
  auto reply = getProperty(c, kNotifications, kNotifyPath, kDunstIface, "displayedLength");
  uint32_t n = 0;
  if (reply) sd_bus_message_read(reply.get(), "v", "u", &n);
  return n;
}

TEST_F(DesktopBusTest, NotificationReachesTheDaemonWithMarkupEscaped) {
  FY_PEER(startDunst());
  auto caps = call(client_.get(), kNotifications, kNotifyPath, kNotifications, "GetCapabilities", "");
  ASSERT_TRUE(caps);
  auto capList = readStrings(caps.get());
  // Without the body-markup capability the DesktopBus need not escape the body, and the case would
  // prove nothing.
  ASSERT_NE(std::find(capList.begin(), capList.end(), "body-markup"), capList.end())
      << "this daemon does not parse markup, so the case shows nothing";

  auto bus = startBus();
  // The body holds all five characters that markup gives a meaning to: &, ', <, > and ".
  const std::string body = "Tom & Jerry's <b>\"Big\"</b> update";
  bus->Notify("Update ready", body);
  ASSERT_TRUE(pumpUntil(client_.get(), [&] { return dunstDisplayed(client_.get()) == 1; }))
      << "dunst never showed the notification; see " << (tmp_ / "dunst.log");
  // Closed notifications move to the history, which tells what the daemon received.
  ASSERT_TRUE(call(client_.get(), kNotifications, kNotifyPath, kDunstIface, "NotificationCloseAll", ""));
  std::vector<DunstNote> history;
  ASSERT_TRUE(pumpUntil(client_.get(), [&] { return !(history = dunstHistory(client_.get())).empty(); }));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].app, "Ferrowynd Launcher");
  EXPECT_EQ(history[0].summary, "Update ready");
  // Each of &, ', <, > and " is replaced by its entity; the history keeps the body as the daemon
  // received it.
  EXPECT_EQ(history[0].body, "Tom &amp; Jerry&apos;s &lt;b&gt;&quot;Big&quot;&lt;/b&gt; update");
}

TEST_F(DesktopBusTest, DefaultActionOnTheDaemonReachesTheCallback) {
  FY_PEER(startDunst());
  auto bus = startBus();
  bus->Notify("Skyfarer finished updating", "Click to open the launcher");
  ASSERT_TRUE(pumpUntil(client_.get(), [&] { return dunstDisplayed(client_.get()) == 1; }))
      << "dunst never showed the notification; see " << (tmp_ / "dunst.log");
  // What a click on the bubble does: the daemon invokes the default action of the top notification.
  ASSERT_TRUE(call(client_.get(), kNotifications, kNotifyPath, kDunstIface, "NotificationAction", "u", 0u));
  // The callback runs on the bus thread, so its count is polled instead of being read at once.
  EXPECT_TRUE(eventually([&] { return calls_.clicked == 1; })) << "the click never reached the callback";
}

TEST_F(DesktopBusTest, BodyIsEscapedOnlyForServersThatParseMarkup) {
  struct Case {
    const char* what;
    std::vector<std::string> caps;
    std::string body;
  };
  const std::string raw = "5 < 6 & \"Skyfarer\" > 'Ember'";
  // The same raw body must arrive escaped only when the server lists body-markup.
  const Case cases[] = {
      {"parses markup",
       {"actions", "body", "body-markup"},
       "5 &lt; 6 &amp; &quot;Skyfarer&quot; &gt; &apos;Ember&apos;"},
      {"plain text only", {"actions", "body"}, raw},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case gets its own server and DesktopBus; both are destroyed at the end of the
    // iteration, which frees the name for the next server.
    FakeNotifyServer server(address_, k.caps);
    ASSERT_TRUE(server.ok());
    auto bus = startBus();
    bus->Notify("Note", raw);
    // A second notification shows that capabilities are asked for once and that a body without
    // special characters arrives unchanged.
    bus->Notify("Second", "plain");
    ASSERT_TRUE(pumpUntil(server.bus(), [&] { return server.notes().size() == 2; }));
    const SentNote& n = server.notes()[0];
    EXPECT_EQ(n.body, k.body);
    EXPECT_EQ(n.summary, "Note"); // a summary is plain text for every server
    EXPECT_EQ(n.app, "Ferrowynd Launcher");
    // 0 asks for a new notification rather than the replacement of an existing one.
    EXPECT_EQ(n.replaces, 0u);
    EXPECT_EQ(n.icon, "");
    // Actions come as key and label pairs: the "default" key, labelled "Open".
    EXPECT_EQ(n.actions, (std::vector<std::string>{"default", "Open"}));
    EXPECT_EQ(n.hints, std::vector<std::string>{"image-data"});
    // -1 leaves the display time to the server.
    EXPECT_EQ(n.timeout, -1);
    EXPECT_EQ(server.notes()[1].body, "plain");
    // Two notifications but only one GetCapabilities call: the answer is reused.
    EXPECT_EQ(server.capsAsked(), 1);
  }
}

TEST_F(DesktopBusTest, OnlyClicksOnOurOwnNotificationsCount) {
  // Held by a unique_ptr so that the server can be destroyed in the middle of the test.
  auto server = std::make_unique<FakeNotifyServer>(address_, std::vector<std::string>{"actions", "body"});
  ASSERT_TRUE(server->ok());
  auto bus = startBus();
  bus->Notify("Mine", "text");
  ASSERT_TRUE(pumpUntil(server->bus(), [&] { return server->notes().size() == 1; }));
  const std::string peer = server->peer();
  // The first id the fake server gives out.
  const uint32_t ours = 41;

  // Of these three signals only the last one matches both our id and the default key.
  server->emitAction(ours + 1, "default"); // another program's notification
  server->emitAction(ours, "settings");    // not the default action
  server->emitAction(ours, "default");
  // After the ping the DesktopBus has handled all three signals, so the count is final.
  server->sync(peer);
  EXPECT_EQ(calls_.clicked, 1);

  // A closed notification is forgotten.
  server->emitClosed(ours);
  server->emitAction(ours, "default");
  server->sync(peer);
  EXPECT_EQ(calls_.clicked, 1);

  // So is everything when another server takes over: it numbers its notifications afresh.
  bus->Notify("Before the switch", "text");
  ASSERT_TRUE(pumpUntil(server->bus(), [&] { return server->notes().size() == 2; }));
  // Destroying the server closes its connection and frees the notifications name.
  server.reset();
  // The new server numbers from 41 again, so 42 from it must not match the old server's
  // notification.
  FakeNotifyServer next(address_, {"actions", "body"});
  ASSERT_TRUE(next.ok());
  next.emitAction(ours + 1, "default");
  next.sync(peer);
  EXPECT_EQ(calls_.clicked, 1);
  bus->Notify("After the switch", "text");
  ASSERT_TRUE(pumpUntil(next.bus(), [&] { return next.notes().size() == 1; }));
  // 41 is the id that the new server gave to "After the switch".
  next.emitAction(ours, "default"); // the new server's id for it
  next.sync(peer);
  EXPECT_EQ(calls_.clicked, 2);
}

TEST_F(DesktopBusTest, NotesCarryTheLauncherPictureAndMayOfferQuit) {
  FakeNotifyServer server(address_, {"actions", "body"});
  ASSERT_TRUE(server.ok());
  auto bus = startBus();
  bus->Notify("Ferrowynd Launcher", "Ferrowynd Launcher is still running. Start it again to reopen it.",
              true);
  bus->Notify("Update ready", "plain");
  ASSERT_TRUE(pumpUntil(server.bus(), [&] { return server.notes().size() == 2; }));
  // offerQuit adds the "quit" key with its "Quit" label after the default pair.
  EXPECT_EQ(server.notes()[0].actions, (std::vector<std::string>{"default", "Open", "quit", "Quit"}));
  EXPECT_EQ(server.notes()[1].actions, (std::vector<std::string>{"default", "Open"}));
  for (const auto& n : server.notes()) {
    SCOPED_TRACE(n.summary);
    ASSERT_TRUE(n.image);
    const NoteImage& img = *n.image;
    EXPECT_EQ(img.width, 64);
    EXPECT_EQ(img.height, 64);
    // A row is exactly 64 pixels of 4 bytes, 256 bytes, with no padding.
    EXPECT_EQ(img.rowstride, 64 * 4);
    EXPECT_TRUE(img.alpha);
    EXPECT_EQ(img.bits, 8);
    EXPECT_EQ(img.channels, 4);
    ASSERT_EQ(img.data.size(), 64u * 64 * 4);
    // In R, G, B, A order: the rounded corner is clear, the flame in the middle solid and warm.
    EXPECT_EQ(img.data[3], 0);
    // The centre pixel starts at byte (32 * 64 + 32) * 4 = 8320.
    const uint8_t* middle = &img.data[(32 * 64 + 32) * 4];
    EXPECT_EQ(middle[3], 255);
    // Red must exceed blue by more than 100.
    EXPECT_GT(middle[0], middle[2] + 100);
  }

  const std::string peer = server.peer();
  const uint32_t first = 41;
  // 48 is an id that this server never gave out.
  server.emitAction(first + 7, "quit"); // another program's notification
  server.sync(peer);
  EXPECT_EQ(calls_.quit, 0);
  server.emitAction(first, "quit");
  server.sync(peer);
  EXPECT_EQ(calls_.quit, 1);
  // A Quit action must not also count as a click on the notification.
  EXPECT_EQ(calls_.clicked, 0);
}

TEST_F(DesktopBusTest, CallsFromManyThreadsAllArrive) {
  FakeNotifyServer server(address_, {"actions", "body", "body-markup"});
  ASSERT_TRUE(server.ok());
  auto bus = startBus();
  constexpr int kThreads = 4;
  constexpr int kEach = 10;
  {
    // std::jthread joins when it goes out of scope, so every call has been made before the wait
    // below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&bus, t] {
        for (int i = 0; i < kEach; ++i) {
          bus->SetMenu("Open " + std::to_string(i), "Quit");
          bus->Notify("Thread " + std::to_string(t), std::to_string(i));
        }
      });
  }
  // 4 threads times 10 notifications each is 40 notes.
  ASSERT_TRUE(pumpUntil(server.bus(), [&] { return server.notes().size() == kThreads * kEach; }));
  // Even with calls from several threads, capabilities are asked for only once.
  EXPECT_EQ(server.capsAsked(), 1);
  std::map<std::string, int> perThread;
  for (const auto& n : server.notes())
    ++perThread[n.summary];
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(perThread["Thread " + std::to_string(t)], kEach);
}

// ---- without a bus -------------------------------------------------------------------------------------

// A socket that takes connections and never says a word, like a hung broker.
class SilentSocket {
public:
  // Listens but never accepts or writes, so a client's connection is completed but no broker
  // answer ever comes.
  explicit SilentSocket(const fs::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying at most size - 1 bytes into the zeroed address keeps the path terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 4) != 0) {
      ADD_FAILURE() << "could not listen on " << path;
    }
  }
  ~SilentSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;

private:
  int fd_ = -1;
};

TEST(DesktopBusInert, WithoutABusEveryCallDoesNothing) {
  fy::testing::TempDir tmp;
  // A runtime folder that holds no bus socket.
  fs::create_directories(tmp / "empty-runtime");
  SilentSocket silent(tmp / "silent");
  struct Case {
    const char* what;
    std::optional<std::string> address;
    std::optional<std::string> runtimeDir;
  };
  const Case cases[] = {
      {"no address, no runtime folder", std::nullopt, std::nullopt},
      {"no address, a runtime folder without a bus", std::nullopt, (tmp / "empty-runtime").string()},
      {"an address whose socket is missing", "unix:path=" + (tmp / "missing").string(), std::nullopt},
      {"an address that is no address", "nonsense", std::nullopt},
      {"a broker that never answers", "unix:path=" + (tmp / "silent").string(), std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case sets or clears the variables that Start could use to find a bus.
    fy::testing::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", k.address);
    fy::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", k.runtimeDir);
    Calls calls;
    // The clock runs across Start, every call and the destruction at the end of the inner scope.
    auto began = Clock::now();
    {
      auto bus = DesktopBus::Start(calls.callbacks(), "Ferrowynd");
      // Start must return an object even when there is no bus.
      ASSERT_TRUE(bus);
      bus->ShowIcon("tip");
      bus->SetMenu("Open", "Quit");
      bus->Notify("title", "body");
      bus->HideIcon();
      EXPECT_FALSE(bus->Connected());
      EXPECT_FALSE(bus->IconTaken());
      EXPECT_FALSE(bus->TrayHost());
      // Lost() applies only to a connection that was made, which none of these cases has.
      EXPECT_FALSE(bus->Lost()) << "a bus it never had is not lost";
    }
    // Start waits at most a second for a bus; giving up on a silent one takes no longer than a call may.
    EXPECT_LT(Clock::now() - began, 2s);
    // No callback may fire in any case.
    EXPECT_EQ(calls.activate + calls.open + calls.quit + calls.clicked, 0);
  }
}

} // namespace
} // namespace fy
