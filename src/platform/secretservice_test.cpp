// Runs the client against a real keyring daemon on a private session bus, with its own HOME, so the
// keyring of whoever runs the tests is never touched.
#include "platform/bus_testing.h"
#include "platform/secrets.h"
#include "platform/secretservice.h"

#include "util/encoding.h"
#include "util/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

extern char** environ;

namespace fy {
namespace {

using testing::BusPtr;
using testing::Child;
using testing::connectTo;
using testing::MessagePtr;
using testing::readLine;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const SecretAttributes kMasterKeyAttrs{{"application", "ferrowynd-launcher"}, {"purpose", "master-key"}};

std::optional<fs::path> findProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// A value as launchers sealed it before the store was recorded: the bare prefix, bound as AAD.
std::string legacySeal(std::string_view key, std::string_view plain) {
  auto u = [](const char* p) { return reinterpret_cast<const unsigned char*>(p); };
  std::string nonce = "legacy-nonce";
  std::string body(plain.size(), '\0');
  unsigned char tag[16];
  int len = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, u(key.data()), u(nonce.data()));
  EVP_EncryptUpdate(ctx, nullptr, &len, u(kProtectPrefix.data()), static_cast<int>(kProtectPrefix.size()));
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(body.data()), &len, u(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, tag, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(ctx);
  return std::string(kProtectPrefix) +
         base64Encode(nonce + body + std::string(reinterpret_cast<char*>(tag), 16));
}

// A call from the test's side of the bus; empty on failure.
MessagePtr callService(sd_bus* bus, const char* dest, const char* path, const char* iface, const char* member,
                       const char* types, auto... args) {
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus, dest, path, iface, member, &err, &reply, types, args...);
  if (r < 0) ADD_FAILURE() << member << ": " << (err.message ? err.message : std::strerror(-r));
  sd_bus_error_free(&err);
  return MessagePtr(reply);
}

struct ScratchDir {
  fs::path path;
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "fy-keyring-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// A session bus of our own, without service activation, so nothing starts behind the test's back.
class PrivateBusTest : public ::testing::Test {
protected:
  ScratchDir tmp_;
  Child bus_;
  std::string address;

  fs::path dir() const { return tmp_.path; }

  void SetUp() override {
    auto dbus = findProgram("dbus-daemon");
    if (!dbus) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_FALSE(dir().empty());
    address = startPrivateBus(*dbus, dir(), bus_);
    ASSERT_FALSE(address.empty()) << "dbus-daemon printed no address; see " << (dir() / "dbus.log");
  }

  bool nameHasOwner(const char* name) {
    BusPtr bus = connectTo(address);
    if (!bus) return false;
    auto reply = callService(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "NameHasOwner", "s", name);
    int owned = 0;
    return reply && sd_bus_message_read(reply.get(), "b", &owned) >= 0 && owned;
  }

  KeyStoreOptions serviceOptions(const char* configName = "config") const {
    return KeyStoreOptions{dir() / configName, true, address};
  }
  static fs::path keyFileIn(const KeyStoreOptions& o) { return o.configDir / "ferrowynd/secret.key"; }
};

class KeyringTest : public PrivateBusTest {
protected:
  Child keyring_; // declared after the bus, so it stops first

  void SetUp() override {
    auto daemon = findProgram("gnome-keyring-daemon");
    if (!daemon) GTEST_SKIP() << "gnome-keyring-daemon is not installed";
    PrivateBusTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::path home = dir() / "home";
    fs::path runtime = dir() / "run";
    fs::create_directories(home);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    std::vector<std::string> env{
        "PATH=/usr/bin:/bin",
        "HOME=" + home.string(),
        "XDG_RUNTIME_DIR=" + runtime.string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(),
        "DBUS_SESSION_BUS_ADDRESS=" + address,
    };
    // --unlock reads the login keyring's password from stdin and makes that keyring when it is new.
    ASSERT_TRUE(keyring_.start(*daemon, {"--foreground", "--unlock", "--components=secrets"}, env,
                               dir() / "keyring.log", {.in = true, .out = true}));
    const std::string_view password = "test-password";
    ASSERT_EQ(::write(keyring_.in(), password.data(), password.size()),
              static_cast<ssize_t>(password.size()));
    keyring_.closeIn();
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!nameHasOwner("org.freedesktop.secrets")) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "the keyring daemon did not appear on the bus; see " << (dir() / "keyring.log");
      std::this_thread::sleep_for(50ms);
    }
    // The daemon takes its name before it serves every interface (a search meanwhile answers UnknownMethod):
    // the tests start once a search is answered.
    for (;;) {
      auto c = SecretServiceClient::connect(address);
      if (c && c->find({{"application", "ferrowynd-test"}, {"purpose", "ready"}})) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "the keyring daemon never answered a search; see " << (dir() / "keyring.log");
      std::this_thread::sleep_for(50ms);
    }
  }

  SecretServiceClient client() {
    auto c = SecretServiceClient::connect(address);
    EXPECT_TRUE(c) << c.error().text;
    return std::move(c).value();
  }

  void lockDefaultCollection() {
    BusPtr bus = connectTo(address);
    ASSERT_TRUE(bus);
    auto alias = callService(bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
                             "org.freedesktop.Secret.Service", "ReadAlias", "s", "default");
    ASSERT_TRUE(alias);
    const char* collection = nullptr;
    ASSERT_GE(sd_bus_message_read(alias.get(), "o", &collection), 0);
    ASSERT_STRNE(collection, "/");
    auto locked = callService(bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
                              "org.freedesktop.Secret.Service", "Lock", "ao", 1, collection);
    ASSERT_TRUE(locked);
  }
};

TEST_F(KeyringTest, ClientCreatesOnceAndFindsAgain) {
  const SecretAttributes attrs{{"application", "ferrowynd-test"}, {"purpose", "binary"}};
  // Binary on purpose: the secret is key material, not text.
  const std::string secret("\x00\x01\xff key \x00 bytes", 15);

  auto c = client();
  auto none = c.find(attrs);
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_FALSE(*none);

  auto created = c.findOrCreate(attrs, "test item", secret);
  ASSERT_TRUE(created) << created.error().text;
  EXPECT_EQ(*created, secret);

  auto again = client().findOrCreate(attrs, "test item", "another secret");
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(*again, secret);

  // Attributes must all match: a subset or other values find nothing.
  auto other = client().find({{"application", "ferrowynd-test"}, {"purpose", "other"}});
  ASSERT_TRUE(other) << other.error().text;
  EXPECT_FALSE(*other);
}

TEST_F(KeyringTest, RacingClientsSettleOnOneSecret) {
  constexpr int kClients = 4;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const SecretAttributes attrs{{"application", "ferrowynd-test"}, {"round", std::to_string(round)}};
    std::latch connected(kClients);
    std::vector<std::string> results(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
      threads.emplace_back([&, i] {
        auto c = SecretServiceClient::connect(address);
        connected.arrive_and_wait(); // all search before any creates
        if (!c) return;
        auto r = c->findOrCreate(attrs, "race", "secret-" + std::to_string(i));
        results[i] = r ? *r : "error: " + r.error().text;
      });
    }
    for (auto& t : threads)
      t.join();
    EXPECT_TRUE(results[0].starts_with("secret-")) << results[0];
    for (const auto& r : results)
      EXPECT_EQ(r, results[0]);
  }
}

TEST_F(KeyringTest, LockedItemIsNotTakenAsMissing) {
  const SecretAttributes attrs{{"application", "ferrowynd-test"}, {"purpose", "locked"}};
  ASSERT_TRUE(client().findOrCreate(attrs, "test item", "secret"));
  lockDefaultCollection();

  auto start = std::chrono::steady_clock::now();
  auto c = client();
  // Reporting "none" here would make the launcher create a second key next to the locked one.
  EXPECT_FALSE(c.find(attrs));
  EXPECT_FALSE(c.findOrCreate(attrs, "test item", "replacement"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(KeyringTest, LockedCollectionRefusesNewItemWithoutPrompting) {
  lockDefaultCollection();
  auto start = std::chrono::steady_clock::now();
  auto r = client().create({{"application", "ferrowynd-test"}, {"purpose", "new"}}, "test item", "secret");
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(KeyringTest, MasterKeyLivesInTheKeyringWithoutKeyFile) {
  auto opts = serviceOptions();
  auto sealed = protectWith(opts, "hub-session");
  ASSERT_TRUE(sealed) << sealed.error().text;
  EXPECT_TRUE(sealed->starts_with(kKeyringPrefix)) << *sealed;
  EXPECT_FALSE(fs::exists(keyFileIn(opts)));

  auto stored = client().find(kMasterKeyAttrs);
  ASSERT_TRUE(stored) << stored.error().text;
  ASSERT_TRUE(*stored);
  EXPECT_EQ((*stored)->size(), 32u);

  // Found again rather than made anew: the seal still opens, from any config folder of this user.
  for (const char* config : {"config", "elsewhere"}) {
    SCOPED_TRACE(config);
    auto o = serviceOptions(config);
    auto opened = unprotectWith(o, *sealed);
    ASSERT_TRUE(opened) << opened.error().text;
    EXPECT_EQ(*opened, "hub-session");
    EXPECT_FALSE(fs::exists(keyFileIn(o)));
  }
}

TEST_F(KeyringTest, ExistingKeyFileWinsOverTheKeyring) {
  auto opts = serviceOptions();
  KeyStoreOptions fileOnly{opts.configDir, false};
  ASSERT_TRUE(protectWith(fileOnly, "made before the keyring was there"));
  ASSERT_TRUE(fs::exists(keyFileIn(opts)));

  auto sealed = protectWith(opts, "hub-session");
  ASSERT_TRUE(sealed) << sealed.error().text;
  auto opened = unprotectWith(fileOnly, *sealed);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(*opened, "hub-session");
  auto stored = client().find(kMasterKeyAttrs);
  ASSERT_TRUE(stored) << stored.error().text;
  EXPECT_FALSE(*stored);
}

// A value names the store of its key: a key file that appears later (made by an older launcher while the
// keyring was locked) never stands in front of the keyring's key.
TEST_F(KeyringTest, KeyringSealStillOpensAfterAKeyFileAppears) {
  auto opts = serviceOptions();
  auto sealed = protectWith(opts, "hub-session");
  ASSERT_TRUE(sealed) << sealed.error().text;
  ASSERT_TRUE(protectWith(KeyStoreOptions{opts.configDir, false}, "made without the keyring"));
  ASSERT_TRUE(fs::exists(keyFileIn(opts)));
  auto opened = unprotectWith(opts, *sealed);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(*opened, "hub-session");

  // A value from before the store was recorded, sealed under the keyring's key: the key file is tried
  // first, as it was then, and the keyring after it.
  auto key = client().find(kMasterKeyAttrs);
  ASSERT_TRUE(key && *key);
  auto legacy = legacySeal(**key, "older session");
  auto old = unprotectWith(opts, legacy);
  ASSERT_TRUE(old) << old.error().text;
  EXPECT_EQ(*old, "older session");
}

// A keyring that is there but locked is no reason for a key file: sealing fails and says why, and a value
// sealed under the keyring is reported as waiting for it, not as foreign.
TEST_F(KeyringTest, LockedKeyringNeverMakesAKeyFile) {
  auto opts = serviceOptions();
  auto sealed = protectWith(opts, "hub-session");
  ASSERT_TRUE(sealed) << sealed.error().text;
  lockDefaultCollection();

  auto refused = protectWith(serviceOptions("fresh"), "another");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::KeyUnavailable) << refused.error().text;
  EXPECT_FALSE(fs::exists(keyFileIn(serviceOptions("fresh"))));

  auto waiting = unprotectWith(opts, *sealed);
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().kind, ErrorKind::KeyUnavailable) << waiting.error().text;
  EXPECT_FALSE(fs::exists(keyFileIn(opts)));
}

TEST_F(PrivateBusTest, BusWithoutSecretServiceFallsBackToKeyFile) {
  auto opts = serviceOptions();
  auto start = std::chrono::steady_clock::now();
  auto sealed = protectWith(opts, "hub-session");
  ASSERT_TRUE(sealed) << sealed.error().text;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(fs::exists(keyFileIn(opts)));
}

TEST_F(PrivateBusTest, SilentSecretServiceIsGivenUpWithinTheTimeoutWithoutAKeyFile) {
  // Owns the name and never answers, like a hung keyring daemon.
  BusPtr silent = connectTo(address);
  ASSERT_TRUE(silent);
  ASSERT_GE(sd_bus_request_name(silent.get(), "org.freedesktop.secrets", 0), 0);

  auto opts = serviceOptions();
  auto start = std::chrono::steady_clock::now();
  auto sealed = protectWith(opts, "hub-session");
  auto took = std::chrono::steady_clock::now() - start;
  // A keyring that does not answer may be a slow one: no key file may be made behind its back.
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().kind, ErrorKind::KeyUnavailable) << sealed.error().text;
  EXPECT_FALSE(fs::exists(keyFileIn(opts)));
  EXPECT_GE(took, SecretServiceClient::kCallTimeout - 100ms);
  // The whole conversation shares one budget; a little slack for a loaded machine.
  EXPECT_LT(took, SecretServiceClient::kCallTimeout + 1500ms);
}

} // namespace
} // namespace fy
