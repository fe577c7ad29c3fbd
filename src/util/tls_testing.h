// Helpers for tests only: a throw-away certificate authority made with the openssl command, and a real TLS
// server (`openssl s_server`) on a loopback address. Every child process is stopped and reaped by its owner.
#pragma once
#include "util/error.h"
#include "util/files.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fy::testing {

namespace tls_detail {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// An IPv4 loopback socket address; false for anything that is not a dotted quad.
inline bool loopbackAddress(const std::string& host, int port, sockaddr_in& out) {
  std::memset(&out, 0, sizeof out);
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<uint16_t>(port));
  return ::inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1;
}

// A port nobody listens on right now. Another program may still take it before the server binds; the
// server start copes with that by trying again.
inline Result<int> freePort(const std::string& host) {
  sockaddr_in addr;
  if (!loopbackAddress(host, 0, addr)) return fail("not an IPv4 address: " + host);
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  if (::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return fail("bind " + host + ": " + std::strerror(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return fail(std::string("getsockname: ") + std::strerror(errno));
  return ntohs(addr.sin_port);
}

inline bool accepts(const std::string& host, int port) {
  sockaddr_in addr;
  if (!loopbackAddress(host, port, addr)) return false;
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return s.fd >= 0 && ::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

inline std::string readAll(const std::filesystem::path& file) {
  auto r = readFile(file, 1 << 20);
  return r ? *r : std::string();
}

} // namespace tls_detail

// A child process in its own process group, found through PATH, with stdin from /dev/null and stdout and
// stderr appended to a file. Destroying it stops the whole group and reaps the child.
class ChildProcess {
public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& o) noexcept : pid_(std::exchange(o.pid_, -1)), status_(o.status_) {}
  ChildProcess& operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
      stop();
      pid_ = std::exchange(o.pid_, -1);
      status_ = o.status_;
    }
    return *this;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  // Output (stdout and stderr) is appended to `output`; `cwd`, when given, is the child's working folder.
  static Result<ChildProcess> spawn(const std::vector<std::string>& args, const std::filesystem::path& output,
                                    const std::filesystem::path& cwd = {}) {
    if (args.empty()) return fail("nothing to run");
    std::vector<std::string> store = args;
    std::vector<char*> argv;
    for (auto& a : store)
      argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    ChildProcess child;
    int rc = ::posix_spawnp(&child.pid_, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      child.pid_ = -1;
      return fail("could not start " + args[0] + ": " + std::strerror(rc));
    }
    return child;
  }

  // False once the child has ended (it is reaped then, and exitCode() tells how).
  bool running() {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, &status_, WNOHANG) != pid_) return true;
    pid_ = -1;
    return false;
  }

  // Waits for the end; past the limit the child is stopped and that is an error.
  Result<int> wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        stop();
        return fail("still running after " + std::to_string(limit.count()) + " ms");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exitCode();
  }

  // The exit status of an ended child; 128 + signal number when a signal ended it.
  int exitCode() const {
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + (WIFSIGNALED(status_) ? WTERMSIG(status_) : 0);
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        ::kill(-pid_, SIGKILL); // anything it left behind in its group
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
  int status_ = 0;
};

// Runs `openssl args...` in `workDir` to its end: its combined output, or an error holding that output when
// it fails. The workDir receives a scratch file for the output.
inline Result<std::string> runOpenssl(const std::vector<std::string>& args,
                                      const std::filesystem::path& workDir,
                                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  static std::atomic<int> counter{0};
  auto out = workDir / ("openssl-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".log");
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = FY_TRY(ChildProcess::spawn(argv, out));
  auto code = child.wait(limit);
  std::string text = tls_detail::readAll(out);
  std::error_code ec;
  std::filesystem::remove(out, ec);
  std::string what = "openssl " + (args.empty() ? std::string() : args[0]);
  if (!code) return fail(what + ": " + code.error().text + "\n" + text);
  if (*code != 0) return fail(what + " exited with " + std::to_string(*code) + "\n" + text);
  return text;
}

// A certificate and its private key, both PEM files.
struct CertKey {
  std::filesystem::path cert;
  std::filesystem::path key;
};

// Issues throw-away certificates into one folder. Keys are P-256: made in milliseconds, and usable by every
// TLS version down to 1.0. Our own config file keeps the system's openssl.cnf defaults out of the result.
class TestPki {
public:
  explicit TestPki(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // A self-signed certificate authority.
  Result<CertKey> authority(const std::string& name) {
    return issue(name, "Test CA " + name,
                 "basicConstraints = critical,CA:TRUE\n"
                 "keyUsage = critical,keyCertSign,cRLSign\n"
                 "subjectKeyIdentifier = hash\n",
                 nullptr);
  }

  // A server certificate for `altNames` ("DNS:localhost", "IP:127.0.0.1"), signed by `issuer`, or
  // self-signed without one.
  Result<CertKey> server(const std::string& name, const std::vector<std::string>& altNames,
                         const CertKey* issuer = nullptr) {
    if (altNames.empty()) return fail("a server certificate needs at least one name");
    std::string san;
    for (const auto& n : altNames)
      san += (san.empty() ? "" : ",") + n;
    auto colon = altNames.front().find(':');
    std::string cn = colon == std::string::npos ? altNames.front() : altNames.front().substr(colon + 1);
    return issue(name, cn,
                 "basicConstraints = critical,CA:FALSE\n"
                 "keyUsage = critical,digitalSignature,keyEncipherment\n"
                 "extendedKeyUsage = serverAuth\n"
                 "subjectAltName = " +
                     san +
                     "\n"
                     "subjectKeyIdentifier = hash\n" +
                     (issuer ? "authorityKeyIdentifier = keyid\n" : ""),
                 issuer);
  }

  // The certificate as DER: the bytes a TLS server sends, and what a pin is taken over.
  Result<std::string> der(const CertKey& ck) {
    auto out = ck.cert;
    out.replace_extension(".der");
    FY_TRY(runOpenssl({"x509", "-in", ck.cert.string(), "-outform", "DER", "-out", out.string()}, dir_));
    return readFile(out);
  }

  const std::filesystem::path& dir() const { return dir_; }

private:
  Result<CertKey> issue(const std::string& name, const std::string& cn, const std::string& extensions,
                        const CertKey* issuer) {
    CertKey ck{dir_ / (name + ".crt"), dir_ / (name + ".key")};
    auto config = dir_ / (name + ".cnf");
    FY_CHECK(writeFile(config, "[req]\n"
                               "distinguished_name = dn\n"
                               "prompt = no\n"
                               "x509_extensions = ext\n"
                               "[dn]\n"
                               "CN = " +
                                   cn + "\n[ext]\n" + extensions));
    std::vector<std::string> args{"req",
                                  "-x509",
                                  "-config",
                                  config.string(),
                                  "-newkey",
                                  "ec",
                                  "-pkeyopt",
                                  "ec_paramgen_curve:prime256v1",
                                  "-noenc",
                                  "-keyout",
                                  ck.key.string(),
                                  "-out",
                                  ck.cert.string(),
                                  "-days",
                                  "2"};
    if (issuer) args.insert(args.end(), {"-CA", issuer->cert.string(), "-CAkey", issuer->key.string()});
    FY_TRY(runOpenssl(args, dir_));
    return ck;
  }

  std::filesystem::path dir_;
};

// `openssl s_server -www` on a loopback address: every GET gets a status page that names the protocol and
// whether the session was "New" or "Reused". The server is stopped and reaped on destruction.
class TlsServer {
public:
  // `flags` go to s_server as they are (protocol and cipher choices). `host` must be an IPv4 loopback
  // address; the server binds there only.
  static Result<TlsServer> start(const std::filesystem::path& dir, const CertKey& identity,
                                 const std::vector<std::string>& flags = {},
                                 const std::string& host = "127.0.0.1") {
    static std::atomic<int> counter{0};
    TlsServer s;
    s.host_ = host;
    s.log_ = dir / ("s_server-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".log");
    for (int attempt = 0; attempt < 5; ++attempt) {
      s.port_ = FY_TRY(tls_detail::freePort(host));
      std::vector<std::string> args{"openssl", "s_server",
                                    "-accept", host + ":" + std::to_string(s.port_),
                                    "-cert",   identity.cert.string(),
                                    "-key",    identity.key.string(),
                                    "-www"};
      args.insert(args.end(), flags.begin(), flags.end());
      s.child_ = FY_TRY(ChildProcess::spawn(args, s.log_));
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (s.child_.running() && std::chrono::steady_clock::now() < deadline) {
        if (tls_detail::accepts(host, s.port_)) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (s.child_.running()) return fail("openssl s_server did not start listening\n" + s.log());
      // Ended early: most likely the port was taken in the meantime; a new one is tried.
    }
    return fail("openssl s_server did not start\n" + s.log());
  }

  int port() const { return port_; }
  // "https://<host>:<port>/"; the host defaults to the name the test certificates carry.
  std::string url(const std::string& host = "localhost") const {
    return "https://" + host + ":" + std::to_string(port_) + "/";
  }
  // What the server wrote so far, for failure messages.
  std::string log() const { return tls_detail::readAll(log_); }

private:
  TlsServer() = default;
  ChildProcess child_;
  std::string host_;
  int port_ = 0;
  std::filesystem::path log_;
};

} // namespace fy::testing
