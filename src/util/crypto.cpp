#include "util/crypto.h"
#include "util/fd.h"

#include "util/encoding.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

namespace fy {

namespace {

const char* digestName(Digest d) {
  switch (d) {
  case Digest::SHA1:
    return "SHA1";
  case Digest::SHA256:
    return "SHA256";
  case Digest::SHA512:
    return "SHA512";
  case Digest::MD5:
    return "MD5";
  }
  return "SHA256";
}

// The digest functions have no error channel, and a silently empty or partial digest would pass as a
// real one; a library that cannot hash is a broken installation, so stop loudly.
[[noreturn]] void digestFailure(Digest d) {
  std::fprintf(stderr, "ferrowynd: OpenSSL cannot compute %s digests\n", digestName(d));
  std::abort();
}

// Fetched once per algorithm: a lookup per file costs more than hashing a small file.
const EVP_MD* fetchedMD(Digest d) {
  static const std::array<EVP_MD*, 4> mds = [] {
    std::array<EVP_MD*, 4> out{};
    for (Digest x : {Digest::SHA1, Digest::SHA256, Digest::SHA512, Digest::MD5})
      out[static_cast<size_t>(x)] = EVP_MD_fetch(nullptr, digestName(x), nullptr);
    return out;
  }();
  const EVP_MD* md = mds[static_cast<size_t>(d)];
  if (!md) digestFailure(d);
  return md;
}

// errno text in the lower-case form used by every error message.
std::string errnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

} // namespace

std::string digestBytes(Digest d, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(data.data(), data.size(), out, &len, fetchedMD(d), nullptr)) digestFailure(d);
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string digestHex(Digest d, std::string_view data) {
  return hexEncode(digestBytes(d, data));
}

Result<std::string> digestFileHex(Digest d, const std::filesystem::path& file) {
  constexpr size_t kReadSize = 256 * 1024;
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    return fail("open " + file.string() + ": " + errnoText(err),
                err == ENOENT ? ErrorKind::NotFound : ErrorKind::Other);
  }
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  Hasher h(d);
  // One buffer per thread: the re-check of a whole client hashes thousands of files on every core.
  thread_local std::unique_ptr<char[]> buf(new char[kReadSize]);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.get(), kReadSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read " + file.string() + ": " + errnoText(errno));
    }
    if (n == 0) break;
    h.update(std::string_view(buf.get(), static_cast<size_t>(n)));
  }
  return h.hexFinal();
}

Hasher::Hasher(Digest d) : d_(d), ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || !EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), fetchedMD(d), nullptr)) digestFailure(d);
}

Hasher::~Hasher() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Hasher::update(std::string_view data) {
  if (!EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size())) digestFailure(d_);
}

std::string Hasher::hexFinal() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out, &len)) digestFailure(d_);
  return hexEncode(std::string_view(reinterpret_cast<const char*>(out), len));
}

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  // RAND_bytes takes an int count, so large requests go in pieces.
  for (size_t done = 0; done < n;) {
    const int chunk = static_cast<int>(std::min<size_t>(n - done, INT_MAX));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), chunk) != 1) {
      // A predictable token is worse than no launcher at all.
      std::fprintf(stderr, "ferrowynd: the cryptographic random source failed\n");
      std::abort();
    }
    done += static_cast<size_t>(chunk);
  }
  return out;
}

std::string randomToken(size_t nBytes) {
  return hexEncode(randomBytes(nBytes));
}

} // namespace fy
