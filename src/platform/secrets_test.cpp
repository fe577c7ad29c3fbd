/*
 * Tests for the sealing layer, driven through protectWith and unprotectWith against a key file in
 * a fresh temporary folder with the Secret Service turned off, plus one test of the process-wide
 * protect and unprotect. Each fixture test gets its own TempDir, and opts points its configDir
 * there, so every test starts with no key and makes its own. referenceSeal rebuilds the expected
 * stored text with OpenSSL directly, so the layout is checked byte for byte. Other tests cover
 * rejection errors, tampering, key file trust and permissions, processes racing through fork to
 * create one key, and how the config folder is resolved from the environment.
 */
#include "platform/secrets.h"

#include "util/encoding.h"
#include "util/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fy {
namespace {

namespace fs = std::filesystem;

// The exact text unseal gives when the GCM tag does not verify; wrong keys and damaged blobs both
// end here.
constexpr std::string_view kForeignSeal = "this secret was sealed for another user or machine";

class TempDir {
public:
  // mkdtemp fills in the XXXXXX in place and returns null on failure, which leaves path_ empty and
  // the destructor idle.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "fy-secrets-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // The error_code overload keeps remove_all from throwing out of a destructor.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// Sets or clears an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
  // The old value is copied before setenv or unsetenv can overwrite it; a null value means the
  // variable is cleared for the test.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { old_ ? ::setenv(name_.c_str(), old_->c_str(), 1) : ::unsetenv(name_.c_str()); }

private:
  std::string name_;
  std::optional<std::string> old_;
};

// lstat reports a link at the path as itself instead of following it, and the mask keeps only
// permission bits so results compare directly with values such as 0600.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// On a read failure the check is recorded without stopping the test, and an empty string comes
// back so later comparisons fail visibly.
std::string readAll(const fs::path& p) {
  auto r = readFile(p);
  EXPECT_TRUE(r) << r.error().text;
  return r.value_or("");
}

// chmod then sets the mode exactly, whatever the process umask let through at creation, so loose
// modes such as 0644 reach the file as each case states.
void writeKey(const fs::path& file, std::string_view bytes, mode_t mode) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(replaceFile(file, file.string() + ".tmp", bytes, mode));
  ASSERT_EQ(::chmod(file.c_str(), mode), 0);
}

// An independent AES-256-GCM sealer, so the stored layout is checked against the algorithm and not
// against the code under test.
std::string referenceSeal(std::string_view key, std::string_view nonce, std::string_view plain,
                          std::string_view aad) {
  // The output is nonce, then ciphertext, then the 16-byte tag, the same order the stored form
  // uses.
  auto u = [](const char* p) { return reinterpret_cast<const unsigned char*>(p); };
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(nonce);
  std::string body(plain.size(), '\0');
  unsigned char tag[16];
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, u(key.data()), u(nonce.data()));
  // An empty aad authenticates no prefix at all, which is how a seal with an unbound prefix is
  // produced.
  if (!aad.empty()) EVP_EncryptUpdate(ctx, nullptr, &len, u(aad.data()), static_cast<int>(aad.size()));
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(body.data()), &len, u(plain.data()),
                    static_cast<int>(plain.size()));
  // GCM's final step yields no further bytes, so tag only serves as a place for it before the real
  // tag is read out.
  EVP_EncryptFinal_ex(ctx, tag, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(ctx);
  // Values from before the store was recorded carry the bare prefix and bind it, or nothing, as AAD.
  std::string_view prefix = aad.starts_with(kProtectPrefix) ? aad : kProtectPrefix;
  // For "relay-pass" the encoded bytes are 12 + 10 + 16 = 38 before the prefix is put in front.
  return std::string(prefix) + base64Encode(out + body + std::string(reinterpret_cast<char*>(tag), 16));
}

class SecretsTest : public ::testing::Test {
protected:
  TempDir tmp;
  // useSecretService is false, so sealing always goes to the key file under this test's own folder
  // and never to a real keyring.
  KeyStoreOptions opts{tmp.path() / "config", false};

  // Mirrors the layout keyFilePath builds from an explicit configDir.
  fs::path keyFile() const { return opts.configDir / "ferrowynd" / "secret.key"; }

  // EXPECT rather than ASSERT because ASSERT cannot return from a function with a value; on
  // failure the empty result makes the caller's checks fail.
  std::string seal(std::string_view plain) {
    auto r = protectWith(opts, plain);
    EXPECT_TRUE(r) << r.error().text;
    return r.value_or("");
  }
};

TEST_F(SecretsTest, SealedTextOpensAgain) {
  // Since 7 is odd, i * 7 + 3 runs through all 256 byte values in every 256 consecutive positions,
  // so 10240 bytes hold each value 40 times.
  std::string binary(10 * 1024, '\0');
  for (size_t i = 0; i < binary.size(); ++i)
    binary[i] = static_cast<char>(i * 7 + 3);
  struct Case {
    const char* name;
    std::string plain;
  } cases[] = {
      {"ascii", "hub-session-0123456789abcdef"},
      {"utf-8", "Pässwörd ✓ 鍵 🔑"},
      {"10 KiB with every byte value", binary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string first = seal(c.plain);
    std::string second = seal(c.plain);
    EXPECT_TRUE(first.starts_with(kProtectPrefix));
    // The plaintext must not appear anywhere in the stored text.
    EXPECT_EQ(first.find(c.plain), std::string::npos);
    // A fresh nonce every time: equal secrets must not give equal stored text.
    EXPECT_NE(first, second);
    for (const auto& stored : {first, second}) {
      auto opened = unprotectWith(opts, stored);
      ASSERT_TRUE(opened) << opened.error().text;
      EXPECT_EQ(*opened, c.plain);
    }
  }
}

TEST_F(SecretsTest, EmptyTextStaysEmpty) {
  auto r = protectWith(opts, "");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, "");
}

TEST_F(SecretsTest, RejectsValuesThatAreNotOurSeal) {
  std::string good = seal("relay-pass");
  struct Case {
    const char* name;
    std::string stored;
    ErrorKind kind;
    const char* text;
  } cases[] = {
      {"plain value", "hub-token-123", ErrorKind::UnprotectedSession, "unprotected session ignored"},
      {"prefix in other case", "FYSEAL:" + good.substr(kProtectPrefix.size()), ErrorKind::UnprotectedSession,
       "unprotected session ignored"},
      {"prefix not at the start", " " + good, ErrorKind::UnprotectedSession, "unprotected session ignored"},
      {"not base64", "fyseal:!!!", ErrorKind::BadSession, "bad session"},
      {"nothing after the prefix", "fyseal:", ErrorKind::BadSession, "bad session"},
      {"base64 cut mid-group", good.substr(0, good.size() - 1), ErrorKind::BadSession, "bad session"},
      {"shorter than nonce and tag", "fyseal:" + base64Encode(std::string(27, 'x')), ErrorKind::BadSession,
       "bad session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = unprotectWith(opts, c.stored);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().text, c.text);
  }
}

TEST_F(SecretsTest, DamagedSealDoesNotOpen) {
  std::string good = seal("hub-session-token");
  // With the keyring off, the key comes from the file, so the file marker is expected.
  ASSERT_TRUE(good.starts_with(kFileKeyPrefix)) << good;
  std::string blob = *base64Decode(good.substr(kFileKeyPrefix.size()));
  // Offset 0 lies in the nonce, 12 is the first ciphertext byte and the last byte belongs to the
  // tag; "hub-session-token" gives a 45-byte blob.
  auto flipped = [&](size_t at) {
    std::string b = blob;
    b[at] = static_cast<char>(b[at] ^ 0x01);
    return b;
  };
  struct Case {
    const char* name;
    std::string blob;
  } cases[] = {
      {"last tag byte cut off", blob.substr(0, blob.size() - 1)},
      {"nonce changed", flipped(0)},
      {"ciphertext changed", flipped(12)},
      {"tag changed", flipped(blob.size() - 1)},
      {"one byte appended", blob + "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each damaged blob is still at least 28 bytes, so decodeStored accepts it and every case has
    // to fail at the tag check.
    auto r = unprotectWith(opts, std::string(kFileKeyPrefix) + base64Encode(c.blob));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, kForeignSeal);
  }
}

TEST_F(SecretsTest, StoredFormIsNonceCiphertextTagUnderTheKeyFile) {
  std::string sealed = seal("relay-pass");
  std::string key = readAll(keyFile());
  ASSERT_EQ(key.size(), 32u);

  // The value names the store of its key.
  ASSERT_TRUE(sealed.starts_with(kFileKeyPrefix)) << sealed;
  std::string blob = *base64Decode(sealed.substr(kFileKeyPrefix.size()));
  // 12 + 10 + 16 = 38 bytes.
  ASSERT_EQ(blob.size(), 12 + std::string_view("relay-pass").size() + 16);
  // Re-sealing with the same nonce must reproduce the stored text exactly, prefix bound as AAD included.
  EXPECT_EQ(referenceSeal(key, blob.substr(0, 12), "relay-pass", kFileKeyPrefix), sealed);

  // Values from before the store was recorded still open.
  auto opened = unprotectWith(opts, referenceSeal(key, "0123456789ab", "from elsewhere", kProtectPrefix));
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(*opened, "from elsewhere");

  // Without the prefix authenticated, or with the other store's marker, the same bytes are a different seal.
  auto unbound = unprotectWith(opts, referenceSeal(key, "0123456789ab", "from elsewhere", ""));
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().text, kForeignSeal);
  std::string moved = std::string(kKeyringPrefix) + sealed.substr(kFileKeyPrefix.size());
  // With the keyring off, opening under the keyring marker fails before any tag check, so only the
  // failure is checked.
  EXPECT_FALSE(unprotectWith(opts, moved));
}

TEST_F(SecretsTest, SealFromAnotherUserDoesNotOpen) {
  std::string sealed = seal("hub-session");
  KeyStoreOptions other{tmp.path() / "other-home", false};
  // Another user with a key of their own: the seal does not open.
  ASSERT_TRUE(protectWith(other, "theirs"));
  auto r = unprotectWith(other, sealed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kForeignSeal);
  // Other, unlike KeyUnavailable, tells the caller the value will never open and need not be kept.
  EXPECT_EQ(r.error().kind, ErrorKind::Other);
  // No key file at all: said so, and none is made by trying.
  KeyStoreOptions none{tmp.path() / "nobody", false};
  auto missing = unprotectWith(none, sealed);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("is missing"), std::string::npos) << missing.error().text;
  EXPECT_FALSE(fs::exists(tmp.path() / "nobody"));
}

TEST_F(SecretsTest, KeyFileIsCreatedPrivateAndReused) {
  // Parents that do not exist yet must be created, the key's own folder with mode 0700.
  opts.configDir = tmp.path() / "missing" / "config";
  std::string sealed = seal("hub-session");

  EXPECT_EQ(modeOf(keyFile()), 0600);
  EXPECT_EQ(modeOf(keyFile().parent_path()), 0700);
  std::string key = readAll(keyFile());
  EXPECT_EQ(key.size(), 32u);

  std::string again = seal("second");
  auto opened = unprotectWith(opts, sealed);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(*opened, "hub-session");
  EXPECT_EQ(readAll(keyFile()), key);
  // Nothing but the key itself is left in the folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(keyFile().parent_path()))
    names.push_back(e.path().filename());
  // The temporary file is unlinked after the link, so a completed creation leaves only the key.
  EXPECT_EQ(names, std::vector<std::string>{"secret.key"});
}

TEST_F(SecretsTest, RefusesKeyFileItCannotTrust) {
  const std::string key(32, 'k');
  struct Case {
    const char* name;
    std::string bytes;
    mode_t mode;
    bool symlink;
  } cases[] = {
      {"readable by everyone", key, 0644, false},
      {"readable by the group", key, 0640, false},
      {"writable by others", key, 0602, false},
      {"too short", key.substr(0, 31), 0600, false},
      {"hex instead of bytes", std::string(64, 'a'), 0600, false},
      {"empty", "", 0600, false},
      {"link to a good key", key, 0600, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own folder, so a key left by an earlier case cannot decide a later one.
    opts.configDir = tmp.path() / c.name;
    fs::path target = c.symlink ? tmp.path() / (std::string(c.name) + ".key") : keyFile();
    writeKey(target, c.bytes, c.mode);
    if (c.symlink) {
      fs::create_directories(keyFile().parent_path());
      // The link points at a well-formed 0600 key; it must still be refused because the file is
      // opened with O_NOFOLLOW.
      fs::create_symlink(target, keyFile());
    }

    auto r = protectWith(opts, "hub-session");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("secret key file"), std::string::npos) << r.error().text;
    // Never replaced: secrets sealed under it would be lost for good.
    EXPECT_EQ(fs::is_symlink(keyFile()), c.symlink);
    EXPECT_EQ(readAll(target), c.bytes);
    EXPECT_EQ(modeOf(target), c.mode);
  }
}

// Launcher instances started together (a double click) must not end up with two keys.
TEST_F(SecretsTest, RacingProcessesSettleOnOneKey) {
  // Several rounds, each in a fresh folder, so the race for the first key is run more than once.
  constexpr int kRounds = 5;
  constexpr int kProcs = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    opts.configDir = tmp.path() / ("round" + std::to_string(round));
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<std::pair<pid_t, int>> kids;
    for (int i = 0; i < kProcs; ++i) {
      int out[2];
      ASSERT_EQ(::pipe(out), 0);
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      // Each child blocks on the start pipe until the parent closes both its ends; read then
      // returns end of file and all six reach protectWith together.
      if (pid == 0) {
        ::close(start[1]);
        ::close(out[0]);
        char c;
        (void)!::read(start[0], &c, 1); // returns once the parent closes its end
        auto r = protectWith(opts, "racer");
        std::string text = r ? *r : "error: " + r.error().text;
        (void)!::write(out[1], text.data(), text.size());
        ::_exit(r ? 0 : 1);
      }
      ::close(out[1]);
      kids.emplace_back(pid, out[0]);
    }
    ::close(start[0]);
    ::close(start[1]);

    std::vector<std::string> sealed;
    // Each pipe is read to end of file before the child is reaped; the text is the sealed value or
    // the error.
    for (auto [pid, fd] : kids) {
      std::string text;
      char buf[512];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
      ::close(fd);
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
      sealed.push_back(text);
    }
    for (const auto& s : sealed) {
      // Every child's value opening under the one key file proves they all settled on the same
      // key.
      auto opened = unprotectWith(opts, s);
      ASSERT_TRUE(opened) << s << ": " << opened.error().text;
      EXPECT_EQ(*opened, "racer");
    }
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(keyFile().parent_path()))
      ++entries;
    // One entry means one key and no leftover temporary files.
    EXPECT_EQ(entries, 1u);
  }
}

TEST(SecretsKeyFile, FollowsTheConfigFolderRules) {
  TempDir tmp;
  std::string home = (tmp.path() / "home").string();
  std::string xdg = (tmp.path() / "xdg").string();
  const fs::path fromHome = fs::path(home) / ".config/ferrowynd/secret.key";
  struct Case {
    const char* name;
    const char* xdg;
    fs::path configDir;
    fs::path expected;
  } cases[] = {
      {"absolute XDG_CONFIG_HOME", xdg.c_str(), {}, fs::path(xdg) / "ferrowynd/secret.key"},
      {"relative XDG_CONFIG_HOME is ignored", "relative/config", {}, fromHome},
      {"empty XDG_CONFIG_HOME", "", {}, fromHome},
      {"no XDG_CONFIG_HOME", nullptr, {}, fromHome},
      {"explicit folder wins", xdg.c_str(), tmp.path() / "given", tmp.path() / "given/ferrowynd/secret.key"},
  };
  // HOME is fixed for every case so the fallback path is known in advance.
  ScopedEnv homeEnv("HOME", home.c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv xdgEnv("XDG_CONFIG_HOME", c.xdg);
    auto path = keyFilePath(KeyStoreOptions{c.configDir, false});
    ASSERT_TRUE(path) << path.error().text;
    EXPECT_EQ(*path, c.expected);
  }
}

// The key cache is process-wide, so this test depends on no earlier test in the process calling
// protect or unprotect.
TEST(SecretsDefault, UsesTheUsersConfigFolderAndKeepsTheKeyForTheProcess) {
  TempDir tmp;
  ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path().c_str());
  // No session bus here, so the test never touches the keyring of whoever runs it.
  std::string noBus = "unix:path=" + (tmp.path() / "no-bus").string();
  // With no service answering at that address the keyring counts as absent, so a key file is made,
  // as the next lines check.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", noBus.c_str());

  auto sealed = protect("hub-session");
  ASSERT_TRUE(sealed) << sealed.error().text;
  fs::path keyFile = tmp.path() / "ferrowynd/secret.key";
  EXPECT_TRUE(fs::exists(keyFile));
  auto direct = unprotectWith(KeyStoreOptions{tmp.path(), false}, *sealed);
  ASSERT_TRUE(direct) << direct.error().text;
  EXPECT_EQ(*direct, "hub-session");

  // Looked up once: the process keeps its key even when the file goes away underneath.
  fs::remove(keyFile);
  // The key cached by the sealing call opens the value without reading the removed file.
  auto opened = unprotect(*sealed);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(*opened, "hub-session");
  EXPECT_FALSE(fs::exists(keyFile));
  // An empty text needs no key and stays empty.
  EXPECT_EQ(protect("").value_or("x"), "");
  EXPECT_EQ(unprotect("plain").error().kind, ErrorKind::UnprotectedSession);
}

} // namespace
} // namespace fy
