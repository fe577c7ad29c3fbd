/*
 * Checks the digest, file-digest and random helpers. For each algorithm, the hex digest of the
 * empty string and of "abc" is compared with fixed expected values. The file digest is compared
 * with the in-memory digest of the same bytes. The random helpers are checked for length, alphabet
 * and distinctness.
 */
#include "util/crypto.h"

#include "util/encoding.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace fy {
namespace {

struct DigestCase {
  Digest digest;
  size_t size;
  std::string_view empty, abc;
};

// Rows are referred to by position below: 0 is MD5, 1 SHA1, 2 SHA256 and 3 SHA512, which is not
// the enum's order.
const DigestCase kDigests[] = {
    {Digest::MD5, 16, "d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72"},
    {Digest::SHA1, 20, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {Digest::SHA256, 32, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {Digest::SHA512, 64,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931b"
     "d47417a81"
     "a538327af927da3e",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d442"
     "3643ce80e"
     "2a9ac94fa54ca49f"},
};

TEST(Digest, KnownVectors) {
  for (const auto& c : kDigests) {
    EXPECT_EQ(digestHex(c.digest, ""), c.empty);
    EXPECT_EQ(digestHex(c.digest, "abc"), c.abc);
    EXPECT_EQ(digestBytes(c.digest, "abc").size(), c.size);
    EXPECT_EQ(hexEncode(digestBytes(c.digest, "abc")), c.abc);
  }
  EXPECT_EQ(sha1Hex("abc"), kDigests[1].abc);
  EXPECT_EQ(sha256Hex("abc"), kDigests[2].abc);
  EXPECT_EQ(sha512Hex("abc"), kDigests[3].abc);
  EXPECT_EQ(md5Hex("abc"), kDigests[0].abc);
}

class DigestFile : public ::testing::Test {
protected:
  void SetUp() override {
    // A random suffix keeps repeated runs out of each other's directory, and TearDown removes it
    // with everything written there.
    dir_ = std::filesystem::temp_directory_path() / ("fy-crypto-test-" + randomToken(8));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path write(const std::string& name, const std::string& data) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(DigestFile, MatchesBytesDigestAcrossChunks) {
  // Three full 64 KiB chunks and a tail, with content that differs per chunk.
  std::string data;
  // A byte at offset k of block b is (7k + b) & 0xFF, so the same offset holds different bytes in
  // different 65536-byte blocks.
  for (size_t i = 0; i < 3 * 65536 + 123; ++i)
    data += static_cast<char>((i * 7 + i / 65536) & 0xFF);
  const auto big = write("big.bin", data);
  const auto empty = write("empty.bin", "");
  for (const auto& c : kDigests) {
    EXPECT_EQ(digestFileHex(c.digest, big).value(), digestHex(c.digest, data));
    // An empty file must give the same digest as the empty string, so a read that ends at once
    // still yields a complete digest.
    EXPECT_EQ(digestFileHex(c.digest, empty).value(), c.empty);
  }
}

TEST_F(DigestFile, MissingFileIsNotFound) {
  const auto path = dir_ / "absent.jar";
  const auto r = digestFileHex(Digest::SHA1, path);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::NotFound));
  // The text is the path followed by the lower-cased errno message.
  EXPECT_EQ(r.error().text, "open " + path.string() + ": no such file or directory");
}

TEST_F(DigestFile, DirectoryFails) {
  const auto r = digestFileHex(Digest::SHA1, dir_);
  ASSERT_FALSE(r);
  // A directory exists, so whatever error it gives must not be NotFound.
  EXPECT_FALSE(r.error().is(ErrorKind::NotFound));
}

TEST(Random, SizesAndTokens) {
  EXPECT_EQ(randomBytes(0), "");
  EXPECT_EQ(randomBytes(100).size(), 100u);
  std::set<std::string> tokens;
  for (int i = 0; i < 4; ++i) {
    const std::string t = randomToken();
    EXPECT_EQ(t.size(), 64u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
    tokens.insert(t);
  }
  // All four 64-digit tokens must differ.
  EXPECT_EQ(tokens.size(), 4u);
  EXPECT_EQ(randomToken(3).size(), 6u);
}

} // namespace
} // namespace fy
