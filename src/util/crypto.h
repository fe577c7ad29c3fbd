// Digests and the cryptographic random source (OpenSSL).
#pragma once
#include "util/error.h"
#include <filesystem>
#include <string>
#include <string_view>

namespace fy {

enum class Digest { SHA1, SHA256, SHA512, MD5 };

// Raw digest bytes.
std::string digestBytes(Digest d, std::string_view data);
// Lower-case hexadecimal digest.
std::string digestHex(Digest d, std::string_view data);
inline std::string sha1Hex(std::string_view data) {
  return digestHex(Digest::SHA1, data);
}
inline std::string sha256Hex(std::string_view data) {
  return digestHex(Digest::SHA256, data);
}
inline std::string sha512Hex(std::string_view data) {
  return digestHex(Digest::SHA512, data);
}
inline std::string md5Hex(std::string_view data) {
  return digestHex(Digest::MD5, data);
}

// A digest computed piece by piece, for data that is never held whole (downloads).
class Hasher {
public:
  explicit Hasher(Digest d);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void update(std::string_view data);
  std::string hexFinal(); // lower case; the hasher is spent afterwards

private:
  Digest d_;
  void* ctx_; // EVP_MD_CTX
};

// Streams the file; lower-case hexadecimal.
Result<std::string> digestFileHex(Digest d, const std::filesystem::path& file);

// n random bytes from the system's cryptographic source.
std::string randomBytes(size_t n);
// 2*nBytes lower-case hexadecimal digits of cryptographic randomness.
std::string randomToken(size_t nBytes = 32);

} // namespace fy
