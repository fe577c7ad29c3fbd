/*
 * Checks the hex and Base64 codecs against fixed values and round trips over every byte value. It
 * also checks that Base64 decoding refuses anything but exact, padded, standard-alphabet input.
 */
#include "util/encoding.h"

#include <gtest/gtest.h>

namespace fy {
namespace {

TEST(Hex, EncodeDecode) {
  EXPECT_EQ(hexEncode(std::string_view("\x00\xff\x10\xab", 4)), "00ff10ab");
  EXPECT_EQ(hexEncode(""), "");
  EXPECT_EQ(hexDecode("00FF10aB"), std::string("\x00\xff\x10\xab", 4));
  EXPECT_EQ(hexDecode(""), "");
  for (std::string_view bad : {"0", "abc", "0g", "g0", " 00", "0x00"})
    EXPECT_EQ(hexDecode(bad), std::nullopt) << bad;
}

TEST(Base64, KnownVectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64Encode(plain), encoded);
    EXPECT_EQ(base64Decode(encoded), plain) << encoded;
  }
}

TEST(Base64, RoundTripsEveryByteAndLength) {
  std::string all;
  for (int i = 0; i < 256; ++i)
    all += static_cast<char>(i);
  // Lengths 0 to 222 in steps of 37 leave remainders 0, 1 and 2 mod 3, so every padding case is
  // crossed.
  for (size_t len = 0; len <= all.size(); len += 37) {
    const std::string part = all.substr(all.size() - len);
    EXPECT_EQ(base64Decode(base64Encode(part)), part) << len;
  }
  // Lengths 0 to 3 from the start of the table cover the empty input and each short group.
  for (size_t len = 0; len < 4; ++len)
    EXPECT_EQ(base64Decode(base64Encode(all.substr(0, len))), all.substr(0, len));
}

TEST(Base64, RejectsLooseInput) {
  // Each entry breaks one rule: missing or short padding, blanks, a foreign alphabet, misplaced
  // padding, or too few data characters.
  for (std::string_view bad : {
           "Zg",             // padding missing
           "Zg=",            // padding short
           "Zm9v\n",         // trailing newline
           " Zm9v",          // leading blank
           "Zm9v YmFy",      // inner blank
           "Zm9-",           // URL-safe alphabet
           "Zm9_",           //
           "Zg==Zg==",       // padding before the end
           "=Zg=",           //
           "Z===",           // a single character carries no whole byte
           "====",           //
           "Zm9vYg=x",       //
           "Zm=v",           //
           "Zm9vYm\xc3\xa9", // bytes outside the alphabet
       })
    EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
}

// The unused low bits in the last character need not be zero.
TEST(Base64, AcceptsNonZeroTrailingBits) {
  EXPECT_EQ(base64Decode("Zh=="), "f");
}

} // namespace
} // namespace fy
