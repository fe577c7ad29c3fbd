/*
 * Reads and stores one binary secret in the freedesktop Secret Service over sd-bus, without any
 * step that would need the user to answer a prompt. connect() fixes one deadline, and every later
 * call takes its timeout from nextTimeout(), so the whole conversation shares that budget. find()
 * searches by attributes and picks the oldest unlocked match. It then reads the secret through a
 * short-lived plain session, which it closes again. create() adds an item to the collection behind
 * the "default" alias through its own session. findOrCreate() chains find, create and find, so
 * processes that race to create an item all end up with the same one.
 */
#include "platform/secretservice.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/crypto.h>
#include <systemd/sd-bus.h>

namespace fy {

namespace {

constexpr const char* kService = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceIface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionIface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemIface = "org.freedesktop.Secret.Item";
constexpr const char* kSessionIface = "org.freedesktop.Secret.Session";
// "/" is the empty object path: CreateItem returns it when no prompt is needed, and ReadAlias
// returns it when no collection holds the alias.
constexpr const char* kNoPrompt = "/";

struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// Copying is deleted because two copies would free the same error strings twice.
struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&e); }
};

// sd-bus returns negative errno values, so the sign is dropped before strerror; for example,
// -ETIMEDOUT and ETIMEDOUT give the same text.
Error busFailure(std::string_view what, int r) {
  return Error{"secret service " + std::string(what) + ": " + std::strerror(r < 0 ? -r : r)};
}

// sd-bus reports malformed replies as negative errno values; one check keeps the readers short.
#define FY_BUS(what, expr)                                                                                   \
  do {                                                                                                       \
    int fy_bus_r_ = (expr);                                                                                  \
    if (fy_bus_r_ < 0) return fail(busFailure(what, fy_bus_r_));                                             \
  } while (0)

// Reads one "ao" array and leaves the message positioned just after it, so two calls in a row read
// two arrays that follow each other in a reply.
Result<std::vector<std::string>> readPaths(sd_bus_message* m) {
  std::vector<std::string> out;
  FY_BUS("reply", sd_bus_message_enter_container(m, 'a', "o"));
  for (;;) {
    const char* p = nullptr;
    int r = sd_bus_message_read(m, "o", &p);
    if (r < 0) return fail(busFailure("reply", r));
    // A read returning 0 marks the end of the array.
    if (r == 0) break;
    out.emplace_back(p);
  }
  FY_BUS("reply", sd_bus_message_exit_container(m));
  return out;
}

// Object paths in the order the store created them where it numbers its items, and otherwise stable.
bool shortlexLess(const std::string& a, const std::string& b) {
  // Shorter paths sort first, so ".../9" comes before ".../10", where a plain string comparison
  // would put ".../10" first.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

} // namespace

// No flush: every call already waited for its reply, and a flush could wait on a stuck peer for ever.
void SecretServiceClient::BusUnref::operator()(sd_bus* bus) const {
  // Closes the connection and then drops the reference.
  sd_bus_close_unref(bus);
}

SecretServiceClient::SecretServiceClient(BusPtr bus, std::chrono::steady_clock::time_point deadline)
    : bus_(std::move(bus)), deadline_(deadline) {}
SecretServiceClient::SecretServiceClient(SecretServiceClient&&) noexcept = default;
SecretServiceClient& SecretServiceClient::operator=(SecretServiceClient&&) noexcept = default;
SecretServiceClient::~SecretServiceClient() = default;

Result<SecretServiceClient> SecretServiceClient::connect(const std::string& busAddress,
                                                         std::chrono::milliseconds budget) {
  // The deadline is taken before connecting, so the bus handshake also counts against the budget.
  auto deadline = std::chrono::steady_clock::now() + budget;
  sd_bus* raw = nullptr;
  BusPtr bus;
  if (busAddress.empty()) {
    FY_BUS("connect", sd_bus_open_user(&raw));
    bus.reset(raw);
  } else {
    FY_BUS("connect", sd_bus_new(&raw));
    bus.reset(raw);
    FY_BUS("connect", sd_bus_set_address(bus.get(), busAddress.c_str()));
    // Marks the connection as a bus client, so sd-bus sends Hello and waits for a unique name
    // before it reports ready.
    FY_BUS("connect", sd_bus_set_bus_client(bus.get(), 1));
    FY_BUS("connect", sd_bus_start(bus.get()));
  }
  // The client is built before the handshake finishes so that nextTimeout() can use its deadline_.
  SecretServiceClient client(std::move(bus), deadline);
  // Left to itself, sd-bus waits for the handshake with its own timeouts of many seconds.
  for (;;) {
    int ready = sd_bus_is_ready(client.bus_.get());
    if (ready < 0) return fail(busFailure("connect", ready));
    if (ready > 0) return client;
    // A positive result means sd-bus did some work and may have more, so it loops again without
    // waiting. Zero means it blocks until I/O arrives or the budget's slice runs out.
    int r = sd_bus_process(client.bus_.get(), nullptr);
    if (r < 0) return fail(busFailure("connect", r));
    if (r > 0) continue;
    // Once the budget is spent this returns the timeout error, which ends connect().
    auto timeout = FY_TRY(client.nextTimeout());
    r = sd_bus_wait(client.bus_.get(), timeout);
    if (r < 0) return fail(busFailure("connect", r));
  }
}

Result<uint64_t> SecretServiceClient::nextTimeout() const {
  auto left =
      std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - std::chrono::steady_clock::now());
  // The timeout is the smaller of the remaining budget and kCallTimeout. With 500 ms left it gives
  // 500000 µs; with a budget of 10 s and nothing spent it gives 3000000 µs.
  left = std::min<std::chrono::microseconds>(left, kCallTimeout);
  // The difference goes negative after the deadline, and that is caught here as well.
  if (left.count() <= 0) return fail("secret service did not answer in time");
  return static_cast<uint64_t>(left.count());
}

namespace {

// Every call is addressed to the Secret Service's bus name; the returned pointer owns the message.
Result<MessagePtr> newCall(sd_bus* bus, const char* path, const char* iface, const char* member) {
  sd_bus_message* raw = nullptr;
  FY_BUS(member, sd_bus_message_new_method_call(bus, &raw, kService, path, iface, member));
  return MessagePtr(raw);
}

// A D-Bus error name takes precedence over the errno text, because find() tells errors apart by
// the suffix of that name.
Result<MessagePtr> send(sd_bus* bus, sd_bus_message* call, uint64_t timeoutUsec) {
  BusError err;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call(bus, call, timeoutUsec, &err.e, &reply);
  if (r < 0) {
    std::string what = sd_bus_message_get_member(call) ? sd_bus_message_get_member(call) : "call";
    if (err.e.name) return fail("secret service " + what + ": " + err.e.name);
    return fail(busFailure(what, r));
  }
  return MessagePtr(reply);
}

} // namespace

Result<bool> SecretServiceClient::present() {
  // These calls go to the bus daemon rather than to the Secret Service, so they are answered even
  // when the store hangs. A null `types` sends the call with no arguments.
  auto busCall = [&](const char* member, const char* types, auto... args) -> Result<MessagePtr> {
    sd_bus_message* raw = nullptr;
    FY_BUS(member, sd_bus_message_new_method_call(bus_.get(), &raw, "org.freedesktop.DBus",
                                                  "/org/freedesktop/DBus", "org.freedesktop.DBus", member));
    MessagePtr call(raw);
    if (types) FY_BUS(member, sd_bus_message_append(call.get(), types, args...));
    return send(bus_.get(), call.get(), FY_TRY(nextTimeout()));
  };
  auto owner = FY_TRY(busCall("NameHasOwner", "s", kService));
  int owned = 0;
  FY_BUS("NameHasOwner reply", sd_bus_message_read(owner.get(), "b", &owned));
  if (owned) return true;
  // Not running yet, but the bus would start it on the first call.
  auto names = FY_TRY(busCall("ListActivatableNames", nullptr));
  FY_BUS("ListActivatableNames reply", sd_bus_message_enter_container(names.get(), 'a', "s"));
  for (;;) {
    const char* n = nullptr;
    int r = sd_bus_message_read(names.get(), "s", &n);
    if (r < 0) return fail(busFailure("ListActivatableNames reply", r));
    if (r == 0) break;
    if (std::strcmp(n, kService) == 0) return true;
  }
  // false means that no client owns the name and the bus cannot start one.
  return false;
}

// Opens a session with the "plain" algorithm, whose input is an empty string variant; secrets then
// travel over the bus without transport encryption.
Result<std::string> SecretServiceClient::openPlainSession() {
  auto call = FY_TRY(newCall(bus_.get(), kServicePath, kServiceIface, "OpenSession"));
  FY_BUS("OpenSession", sd_bus_message_append(call.get(), "sv", "plain", "s", ""));
  auto reply = FY_TRY(send(bus_.get(), call.get(), FY_TRY(nextTimeout())));
  const char* session = nullptr;
  // The reply's output variant carries nothing for "plain" and is skipped, leaving the session
  // path to read.
  FY_BUS("OpenSession reply", sd_bus_message_skip(reply.get(), "v"));
  FY_BUS("OpenSession reply", sd_bus_message_read(reply.get(), "o", &session));
  return std::string(session);
}

// Failures here are ignored, and nothing is sent once the budget is spent.
void SecretServiceClient::closeSession(const std::string& session) {
  // The store drops the session with the connection anyway; this only frees it sooner.
  auto timeout = nextTimeout();
  if (!timeout) return;
  auto call = newCall(bus_.get(), session.c_str(), kSessionIface, "Close");
  if (!call) return;
  (void)send(bus_.get(), call->get(), *timeout);
}

// Reads the item's Created property through Properties.Get. Entering the variant as "t" fails if
// the store reports any type other than uint64.
Result<uint64_t> SecretServiceClient::createdTime(const std::string& item) {
  auto call = FY_TRY(newCall(bus_.get(), item.c_str(), "org.freedesktop.DBus.Properties", "Get"));
  FY_BUS("Get", sd_bus_message_append(call.get(), "ss", kItemIface, "Created"));
  auto reply = FY_TRY(send(bus_.get(), call.get(), FY_TRY(nextTimeout())));
  uint64_t created = 0;
  FY_BUS("Get reply", sd_bus_message_enter_container(reply.get(), 'v', "t"));
  FY_BUS("Get reply", sd_bus_message_read(reply.get(), "t", &created));
  return created;
}

Result<std::optional<std::string>> SecretServiceClient::find(const SecretAttributes& attrs) {
  MessagePtr found;
  // Makes up to five attempts with 40 ms pauses between them; each send still takes its timeout
  // from the shared budget.
  for (int attempt = 1;; ++attempt) {
    auto search = FY_TRY(newCall(bus_.get(), kServicePath, kServiceIface, "SearchItems"));
    FY_BUS("SearchItems", sd_bus_message_open_container(search.get(), 'a', "{ss}"));
    for (const auto& [k, v] : attrs)
      FY_BUS("SearchItems", sd_bus_message_append(search.get(), "{ss}", k.c_str(), v.c_str()));
    FY_BUS("SearchItems", sd_bus_message_close_container(search.get()));
    auto r = send(bus_.get(), search.get(), FY_TRY(nextTimeout()));
    if (r) {
      found = std::move(*r);
      break;
    }
    // The keyring daemon now and then answers a new connection's first call with UnknownMethod while it
    // still sets that caller up; the same call a moment later is answered. Taking that answer as "no
    // store" would make the launcher keep its key somewhere else.
    if (attempt == 5 || !r.error().text.ends_with(".UnknownMethod")) return fail(r.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  // The SearchItems reply holds the unlocked paths first and the locked paths second.
  auto unlocked = FY_TRY(readPaths(found.get()));
  auto locked = FY_TRY(readPaths(found.get()));
  // Only locked matches gives an error; no matches at all gives an empty optional.
  if (unlocked.empty()) {
    if (!locked.empty()) return fail("secret service item is locked");
    return std::optional<std::string>();
  }

  std::string item = unlocked.front();
  // Ties on the creation time fall back to shortlexLess. For example, two items both created at
  // 100, ".../i9" and ".../i10", resolve to ".../i9".
  if (unlocked.size() > 1) {
    std::vector<std::pair<uint64_t, std::string>> byAge;
    for (auto& path : unlocked)
      byAge.emplace_back(FY_TRY(createdTime(path)), std::move(path));
    item = std::min_element(byAge.begin(), byAge.end(), [](const auto& a, const auto& b) {
             return a.first != b.first ? a.first < b.first : shortlexLess(a.second, b.second);
           })->second;
  }

  std::string session = FY_TRY(openPlainSession());
  auto get = FY_TRY(newCall(bus_.get(), kServicePath, kServiceIface, "GetSecrets"));
  FY_BUS("GetSecrets", sd_bus_message_append(get.get(), "ao", 1, item.c_str()));
  FY_BUS("GetSecrets", sd_bus_message_append(get.get(), "o", session.c_str()));
  // The timeout and reply are checked by hand, not through FY_TRY, so the session just opened is
  // closed on these failures.
  auto timeout = nextTimeout();
  if (!timeout) {
    closeSession(session);
    return fail(timeout.error());
  }
  auto reply = send(bus_.get(), get.get(), *timeout);
  if (!reply) {
    closeSession(session);
    return fail(reply.error());
  }
  sd_bus_message* m = reply->get();
  // Marks the reply as holding sensitive data, so sd-bus erases its memory when the message is
  // freed.
  sd_bus_message_sensitive(m);

  std::optional<std::string> secret;
  // The reply maps each item path to a struct of session, parameters, value and content type.
  FY_BUS("GetSecrets reply", sd_bus_message_enter_container(m, 'a', "{o(oayays)}"));
  for (;;) {
    int r = sd_bus_message_enter_container(m, 'e', "o(oayays)");
    if (r < 0) return fail(busFailure("GetSecrets reply", r));
    if (r == 0) break;
    const char* path = nullptr;
    const char* secretSession = nullptr;
    const char* contentType = nullptr;
    const void* params = nullptr;
    const void* value = nullptr;
    size_t paramsLen = 0;
    size_t valueLen = 0;
    FY_BUS("GetSecrets reply", sd_bus_message_read(m, "o", &path));
    FY_BUS("GetSecrets reply", sd_bus_message_enter_container(m, 'r', "oayays"));
    FY_BUS("GetSecrets reply", sd_bus_message_read(m, "o", &secretSession));
    FY_BUS("GetSecrets reply", sd_bus_message_read_array(m, 'y', &params, &paramsLen));
    FY_BUS("GetSecrets reply", sd_bus_message_read_array(m, 'y', &value, &valueLen));
    FY_BUS("GetSecrets reply", sd_bus_message_read(m, "s", &contentType));
    FY_BUS("GetSecrets reply", sd_bus_message_exit_container(m));
    FY_BUS("GetSecrets reply", sd_bus_message_exit_container(m));
    // Only the chosen item's entry is kept. Copying with valueLen preserves embedded zero bytes.
    if (item == path) secret.emplace(static_cast<const char*>(value), valueLen);
  }
  closeSession(session);
  // A locked item comes back without an entry rather than with an error.
  if (!secret) return fail("secret service returned no secret");
  return secret;
}

// Needs the "default" alias to point at an unlocked collection; anything that would need a prompt
// is returned as an error instead.
Result<> SecretServiceClient::create(const SecretAttributes& attrs, const std::string& label,
                                     std::string_view secret) {
  auto alias = FY_TRY(newCall(bus_.get(), kServicePath, kServiceIface, "ReadAlias"));
  FY_BUS("ReadAlias", sd_bus_message_append(alias.get(), "s", "default"));
  auto aliasReply = FY_TRY(send(bus_.get(), alias.get(), FY_TRY(nextTimeout())));
  const char* collectionPath = nullptr;
  FY_BUS("ReadAlias reply", sd_bus_message_read(aliasReply.get(), "o", &collectionPath));
  // Making a collection always involves the user choosing a password.
  if (std::string_view(collectionPath) == kNoPrompt) return fail("secret service has no default collection");
  std::string collection = collectionPath;

  std::string session = FY_TRY(openPlainSession());
  // Builds CreateItem(properties a{sv}, secret (oayays), replace b).
  auto build = [&]() -> Result<MessagePtr> {
    auto m = FY_TRY(newCall(bus_.get(), collection.c_str(), kCollectionIface, "CreateItem"));
    sd_bus_message* c = m.get();
    // The message carries the secret bytes, so sd-bus wipes it on free.
    sd_bus_message_sensitive(c);
    FY_BUS("CreateItem", sd_bus_message_open_container(c, 'a', "{sv}"));
    // The label fits in a single "{sv}" append. The attributes dictionary nested inside a variant
    // needs its containers opened by hand.
    FY_BUS("CreateItem",
           sd_bus_message_append(c, "{sv}", "org.freedesktop.Secret.Item.Label", "s", label.c_str()));
    FY_BUS("CreateItem", sd_bus_message_open_container(c, 'e', "sv"));
    FY_BUS("CreateItem", sd_bus_message_append(c, "s", "org.freedesktop.Secret.Item.Attributes"));
    FY_BUS("CreateItem", sd_bus_message_open_container(c, 'v', "a{ss}"));
    FY_BUS("CreateItem", sd_bus_message_open_container(c, 'a', "{ss}"));
    for (const auto& [k, v] : attrs)
      FY_BUS("CreateItem", sd_bus_message_append(c, "{ss}", k.c_str(), v.c_str()));
    // These four calls close, in order, the a{ss}, the variant, the dict entry and the outer
    // a{sv}.
    FY_BUS("CreateItem", sd_bus_message_close_container(c));
    FY_BUS("CreateItem", sd_bus_message_close_container(c));
    FY_BUS("CreateItem", sd_bus_message_close_container(c));
    FY_BUS("CreateItem", sd_bus_message_close_container(c));
    FY_BUS("CreateItem", sd_bus_message_open_container(c, 'r', "oayays"));
    FY_BUS("CreateItem", sd_bus_message_append(c, "o", session.c_str()));
    // A plain session needs empty parameters.
    FY_BUS("CreateItem", sd_bus_message_append_array(c, 'y', nullptr, 0));
    FY_BUS("CreateItem", sd_bus_message_append_array(c, 'y', secret.data(), secret.size()));
    FY_BUS("CreateItem", sd_bus_message_append(c, "s", "application/octet-stream"));
    FY_BUS("CreateItem", sd_bus_message_close_container(c));
    // replace is false, so an existing item is never overwritten. Racing creators each add their
    // own item, and find() later picks the oldest.
    FY_BUS("CreateItem", sd_bus_message_append(c, "b", 0));
    return m;
  };
  // Runs as a lambda called immediately, so that closeSession below runs on every path once the
  // session is open, including a failure in build().
  auto result = [&]() -> Result<> {
    auto call = FY_TRY(build());
    auto reply = FY_TRY(send(bus_.get(), call.get(), FY_TRY(nextTimeout())));
    const char* item = nullptr;
    const char* prompt = nullptr;
    FY_BUS("CreateItem reply", sd_bus_message_read(reply.get(), "oo", &item, &prompt));
    // A prompt means the collection is locked; the item exists only once the user answers it.
    if (std::string_view(prompt) != kNoPrompt) return fail("secret service wants to prompt the user");
    return {};
  }();
  closeSession(session);
  return result;
}

Result<std::string> SecretServiceClient::findOrCreate(const SecretAttributes& attrs, const std::string& label,
                                                      std::string_view fresh) {
  // If an item already matches, its secret is returned and `fresh` is never stored.
  if (auto found = FY_TRY(find(attrs))) return std::move(*found);
  FY_CHECK(create(attrs, label, fresh));
  // Another process may have stored its own item meanwhile; find() settles both on the oldest.
  auto found = FY_TRY(find(attrs));
  // The item created just above did not show up as an unlocked match on the second search.
  if (!found) return fail("secret service lost the new item");
  return std::move(*found);
}

} // namespace fy
