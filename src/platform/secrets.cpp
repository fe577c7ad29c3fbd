#include "platform/secrets.h"
#include "util/fd.h"

#include "platform/paths.h"
#include "platform/secretservice.h"
#include "util/crypto.h"
#include "util/encoding.h"
#include "util/files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fy {

namespace {

namespace fs = std::filesystem;

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr const char* kKeyFolder = "ferrowynd";
constexpr const char* kKeyFileName = "secret.key";
constexpr const char* kKeyLabel = "Ferrowynd Launcher secret key";

const SecretAttributes& keyAttributes() {
  static const SecretAttributes attrs{{"application", "ferrowynd-launcher"}, {"purpose", "master-key"}};
  return attrs;
}

// Key material and plaintext copies are wiped when their holder goes.
struct Wiped {
  std::string bytes;
  Wiped() = default;
  explicit Wiped(std::string b) : bytes(std::move(b)) {}
  Wiped(const Wiped&) = default;
  Wiped(Wiped&&) noexcept = default;
  Wiped& operator=(const Wiped&) = default;
  Wiped& operator=(Wiped&&) noexcept = default;
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* u8(const char* p) {
  return reinterpret_cast<const unsigned char*>(p);
}
unsigned char* u8(char* p) {
  return reinterpret_cast<unsigned char*>(p);
}

std::string octalMode(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// nullopt when there is no key file yet. Whatever else stands at that name is an error, never replaced:
// replacing it would lose every secret sealed under the old key.
Result<std::optional<Wiped>> readKeyFile(const fs::path& file) {
  // O_NOFOLLOW and O_NONBLOCK so that a link or a pipe at that name is refused instead of followed or
  // waited on.
  Fd f(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (f.fd < 0) {
    if (errno == ENOENT) return std::optional<Wiped>();
    if (errno == ELOOP) return fail("secret key file " + file.string() + " is not a regular file");
    return fail(sysError("open", file, errno));
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(sysError("stat", file, errno));
  if (!S_ISREG(st.st_mode)) return fail("secret key file " + file.string() + " is not a regular file");
  if (st.st_uid != ::geteuid()) return fail("secret key file " + file.string() + " belongs to another user");
  // Write access for others would let them swap in a key they know, so it counts as much as reading.
  if ((st.st_mode & 077) != 0)
    return fail("secret key file " + file.string() + " is open to other users (mode " +
                octalMode(st.st_mode) + "); only its owner may have access (mode 0600)");
  if (st.st_size != static_cast<off_t>(kKeySize))
    return fail("secret key file " + file.string() + " does not hold " + std::to_string(kKeySize) + " bytes");
  Wiped key(std::string(kKeySize, '\0'));
  size_t got = 0;
  while (got < kKeySize) {
    ssize_t n = ::read(f.fd, key.bytes.data() + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(sysError("read", file, errno));
    if (n == 0)
      return fail("secret key file " + file.string() + " does not hold " + std::to_string(kKeySize) +
                  " bytes");
    got += static_cast<size_t>(n);
  }
  return std::optional<Wiped>(std::move(key));
}

// Publishes `fresh` as the key file unless another process got there first, in which case its key is the
// one to use. The file appears under its final name only complete (link of a synced temporary file), and
// link() never replaces an existing name.
Result<Wiped> createKeyFile(const fs::path& dir, const fs::path& file, const Wiped& fresh) {
  FY_CHECK(makeDirs(dir, 0700));
  fs::path tmp = dir / ("." + std::string(kKeyFileName) + "." + hexEncode(randomBytes(8)) + ".tmp");
  Fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (f.fd < 0) return fail(sysError("create", tmp, errno));
  auto abandon = [&](Error e) -> Result<Wiped> {
    if (f.fd >= 0) f.close();
    ::unlink(tmp.c_str());
    return fail(std::move(e));
  };
  // The umask could have trimmed the mode, never widened it; set it exactly all the same.
  if (::fchmod(f.fd, 0600) != 0) return abandon(sysError("chmod", tmp, errno));
  std::string_view left = fresh.bytes;
  while (!left.empty()) {
    ssize_t n = ::write(f.fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(sysError("write", tmp, errno));
    left.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(f.fd) != 0) return abandon(sysError("sync", tmp, errno));
  if (f.close() != 0) return abandon(sysError("close", tmp, errno));

  int linked = ::link(tmp.c_str(), file.c_str());
  int linkErr = errno;
  ::unlink(tmp.c_str());
  if (linked != 0) {
    if (linkErr != EEXIST) return fail(sysError("link", file, linkErr));
    auto theirs = FY_TRY(readKeyFile(file));
    if (!theirs) return fail("secret key file " + file.string() + " vanished while it was being created");
    return std::move(*theirs);
  }
  if (int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    ::fsync(d);
    ::close(d);
  }
  return fresh;
}

// Which store holds a key, as recorded in the stored value.
enum class KeySource { File, Keyring };

// The keyring's answer: absent (no Secret Service on the bus, or no bus), a key, or there but unusable now
// (locked, asking for a prompt, not answering). Only "absent" lets a key file take over.
struct KeyringAnswer {
  enum { Absent, Ready, Unavailable } state = Absent;
  Wiped key;
  Error why;
};

// `fresh` non-null: find or create; null: find only (opening a seal must never make a key).
KeyringAnswer keyringKey(const std::string& busAddress, const Wiped* fresh) {
  KeyringAnswer out;
  auto client = SecretServiceClient::connect(busAddress);
  if (!client) return out;
  auto there = client->present();
  if (!there) {
    out.state = KeyringAnswer::Unavailable;
    out.why = there.error();
    return out;
  }
  if (!*there) return out;
  out.state = KeyringAnswer::Unavailable;
  std::string key;
  if (fresh) {
    auto got = client->findOrCreate(keyAttributes(), kKeyLabel, fresh->bytes);
    if (!got) {
      out.why = got.error();
      return out;
    }
    key.swap(*got);
  } else {
    auto got = client->find(keyAttributes());
    if (!got) {
      out.why = got.error();
      return out;
    }
    if (!*got) {
      out.why = Error{"the key that sealed this secret is no longer in the keyring"};
      return out;
    }
    key.swap(**got);
  }
  out.key = Wiped(std::move(key));
  if (out.key.bytes.size() != kKeySize) {
    out.why = Error{"the keyring holds a key this launcher did not store"};
    return out;
  }
  out.state = KeyringAnswer::Ready;
  return out;
}

Error keyringUnavailable(const Error& why) {
  return Error{"the keyring is locked or not answering, so the secret key cannot be used now (" + why.text +
                   ")",
               ErrorKind::KeyUnavailable};
}

struct SourcedKey {
  Wiped key;
  KeySource source;
};

// The key to seal with: an existing key file wins (so existing file users stay where they are); else the
// keyring; a new key file only when there is no keyring at all. A keyring that is there but locked or slow
// is an error: a key file made then would win over the keyring for good, and every secret sealed under the
// keyring could never be opened again.
Result<SourcedKey> sealingKey(const KeyStoreOptions& opts) {
  fs::path file = FY_TRY(keyFilePath(opts));
  if (auto key = FY_TRY(readKeyFile(file))) return SourcedKey{std::move(*key), KeySource::File};
  Wiped fresh(randomBytes(kKeySize));
  if (opts.useSecretService) {
    auto k = keyringKey(opts.sessionBusAddress, &fresh);
    if (k.state == KeyringAnswer::Ready) return SourcedKey{std::move(k.key), KeySource::Keyring};
    if (k.state == KeyringAnswer::Unavailable) return fail(keyringUnavailable(k.why));
  }
  return SourcedKey{FY_TRY(createKeyFile(file.parent_path(), file, fresh)), KeySource::File};
}

// The key a value names. Opening never creates a key anywhere.
Result<Wiped> openingKey(const KeyStoreOptions& opts, KeySource source) {
  if (source == KeySource::File) {
    fs::path file = FY_TRY(keyFilePath(opts));
    auto key = FY_TRY(readKeyFile(file));
    if (!key) return fail("the secret key file " + file.string() + " that sealed this secret is missing");
    return std::move(*key);
  }
  if (!opts.useSecretService) return fail(keyringUnavailable(Error{"the keyring is not in use"}));
  auto k = keyringKey(opts.sessionBusAddress, nullptr);
  if (k.state == KeyringAnswer::Ready) return std::move(k.key);
  if (k.state == KeyringAnswer::Absent) return fail(keyringUnavailable(Error{"no keyring on this desktop"}));
  if (k.why.text.starts_with("the key")) return fail(k.why);
  return fail(keyringUnavailable(k.why));
}

// The whole prefix, marker included, is authenticated: a blob cannot later be passed off under another
// scheme or as sealed by the other store.
std::string_view prefixOf(std::optional<KeySource> source) {
  if (!source) return kProtectPrefix;
  return *source == KeySource::File ? kFileKeyPrefix : kKeyringPrefix;
}

Result<std::string> seal(const Wiped& key, KeySource source, std::string_view plain) {
  if (plain.size() > static_cast<size_t>(INT_MAX) - kNonceSize - kTagSize)
    return fail("secret is too long to seal");
  std::string_view aad = prefixOf(source);
  std::string nonce = randomBytes(kNonceSize);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail("cannot seal the secret: out of memory");
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  std::copy(nonce.begin(), nonce.end(), out.begin());
  int len = 0;
  int tail = 0;
  unsigned char* body = u8(out.data()) + kNonceSize;
  if (EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), u8(key.bytes.data()), u8(nonce.data()), nullptr) !=
          1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, u8(aad.data()), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &len, u8(plain.data()), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + plain.size()) != 1)
    return fail("cannot seal the secret");
  return std::string(aad) + base64Encode(out);
}

Result<std::string> unseal(const Wiped& key, std::string_view aad, std::string_view blob) {
  auto nonce = u8(blob.data());
  auto body = u8(blob.data()) + kNonceSize;
  size_t bodySize = blob.size() - kNonceSize - kTagSize;
  if (bodySize > static_cast<size_t>(INT_MAX)) return fail("bad session", ErrorKind::BadSession);
  std::string tag(blob.substr(blob.size() - kTagSize));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail("cannot open the secret: out of memory");
  Wiped plain(std::string(bodySize, '\0'));
  int len = 0;
  int tail = 0;
  if (EVP_DecryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), u8(key.bytes.data()), nonce, nullptr) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, u8(aad.data()), static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), u8(plain.bytes.data()), &len, body, static_cast<int>(bodySize)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, u8(tag.data())) != 1)
    return fail("cannot open the secret");
  // Only the tag tells a wrong key from a damaged blob, and neither leaves anything to use.
  if (EVP_DecryptFinal_ex(ctx.get(), u8(plain.bytes.data()) + len, &tail) != 1)
    return fail("this secret was sealed for another user or machine");
  return std::move(plain.bytes);
}

// A stored value taken apart: which store sealed it (none for values from before the stores were
// recorded), and nonce|ciphertext|tag.
struct Stored {
  std::optional<KeySource> source;
  std::string blob;
};

// Done before any key is looked up: a value that cannot be ours must not cause a key to be looked for.
Result<Stored> decodeStored(std::string_view stored) {
  if (!stored.starts_with(kProtectPrefix))
    return fail("unprotected session ignored", ErrorKind::UnprotectedSession);
  Stored out;
  if (stored.starts_with(kFileKeyPrefix))
    out.source = KeySource::File;
  else if (stored.starts_with(kKeyringPrefix))
    out.source = KeySource::Keyring;
  auto blob = base64Decode(stored.substr(prefixOf(out.source).size()));
  out.blob = blob.value_or("");
  // Text that is not Base64, an empty rest and a blob too short for nonce and tag all end here.
  if (out.blob.size() < kNonceSize + kTagSize) return fail("bad session", ErrorKind::BadSession);
  return out;
}

// Keys found once are kept for the process; a store that could not answer is asked again next time.
class KeyCache {
public:
  Result<Wiped> opening(const KeyStoreOptions& opts, KeySource source) {
    std::lock_guard lock(mu_);
    auto& slot = source == KeySource::File ? file_ : keyring_;
    if (!slot) slot = FY_TRY(openingKey(opts, source));
    return *slot;
  }
  Result<SourcedKey> sealing(const KeyStoreOptions& opts) {
    std::lock_guard lock(mu_);
    if (!sealing_) {
      sealing_ = FY_TRY(sealingKey(opts));
      (sealing_->source == KeySource::File ? file_ : keyring_) = sealing_->key;
    }
    return *sealing_;
  }

private:
  std::mutex mu_;
  std::optional<Wiped> file_, keyring_;
  std::optional<SourcedKey> sealing_;
};

Result<std::string> openStored(const Stored& s, const std::function<Result<Wiped>(KeySource)>& keyFor) {
  if (s.source) return unseal(FY_TRY(keyFor(*s.source)), prefixOf(s.source), s.blob);
  // From before the store was recorded: sealed under the key file when there was one, else the keyring. A
  // key file made later by a locked keyring's start may stand in front of the keyring's key, so both are
  // tried, file first as they were chosen.
  auto byFile = keyFor(KeySource::File);
  if (byFile) {
    auto opened = unseal(*byFile, kProtectPrefix, s.blob);
    if (opened) return opened;
  }
  auto byKeyring = keyFor(KeySource::Keyring);
  if (byKeyring) return unseal(*byKeyring, kProtectPrefix, s.blob);
  if (byFile) return unseal(*byFile, kProtectPrefix, s.blob);
  return fail(byKeyring.error().is(ErrorKind::KeyUnavailable) ? byKeyring.error() : byFile.error());
}

KeyCache& defaultKeys() {
  static KeyCache cache;
  return cache;
}

} // namespace

Result<std::filesystem::path> keyFilePath(const KeyStoreOptions& opts) {
  fs::path config = opts.configDir;
  if (config.empty()) {
    // A relative XDG_CONFIG_HOME is invalid and ignored rather than taken relative to the current folder.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && fs::path(xdg).is_absolute())
      config = xdg;
    else if (auto home = homeDir(); !home.empty())
      config = home / ".config";
    else
      return fail("cannot find the config folder: neither XDG_CONFIG_HOME nor HOME is set");
  }
  return config / kKeyFolder / kKeyFileName;
}

Result<std::string> protect(std::string_view plain) {
  if (plain.empty()) return std::string();
  auto key = FY_TRY(defaultKeys().sealing(KeyStoreOptions{}));
  return seal(key.key, key.source, plain);
}

Result<std::string> unprotect(std::string_view stored) {
  auto s = FY_TRY(decodeStored(stored));
  return openStored(s, [](KeySource src) { return defaultKeys().opening(KeyStoreOptions{}, src); });
}

Result<std::string> protectWith(const KeyStoreOptions& opts, std::string_view plain) {
  if (plain.empty()) return std::string();
  auto key = FY_TRY(sealingKey(opts));
  return seal(key.key, key.source, plain);
}

Result<std::string> unprotectWith(const KeyStoreOptions& opts, std::string_view stored) {
  auto s = FY_TRY(decodeStored(stored));
  return openStored(s, [&](KeySource src) { return openingKey(opts, src); });
}

} // namespace fy
