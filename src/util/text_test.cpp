/*
 * Checks the text helpers mostly through tables, each case pairing an input with the expected
 * output. Failures are reported through quote, so invisible characters show up in the message. The
 * tests pin down the edge cases the helpers promise: counting in code points rather than bytes,
 * one U+FFFD per invalid byte, the exact code points cleaning removes along with their kept
 * neighbours, and numeric version parts of any length.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace fy {
namespace {

struct CutCase {
  std::string_view text;
  size_t n;
  std::string_view want;
};

// Each want follows from cut keeping n - 1 code points plus the ellipsis whenever the trimmed text
// has more than n, so n = 1 leaves only the ellipsis.
TEST(Cut, Table) {
  const CutCase cases[] = {
      {"hello", 10, "hello"},
      {"hello", 5, "hello"},                     // exactly n
      {"hello!", 5, "hell\u2026"},               // n+1
      {"  hello  ", 5, "hello"},                 // trimmed before counting
      {"\u3000\u00a0hello\u2003\n", 5, "hello"}, // Unicode spaces
      {"\u3000\u3000", 5, ""},                   //
      {"\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8", 4, "\u65e5\u672c\u8a9e\u2026"}, // CJK
      {"\U0001F600\U0001F600\U0001F600", 3, "\U0001F600\U0001F600\U0001F600"},
      {"\U0001F600\U0001F600\U0001F600\U0001F600", 3, "\U0001F600\U0001F600\u2026"}, // emoji
      {"\xff"
       "abc",
       3,
       "\ufffd"
       "a\u2026"}, // an invalid byte counts as one U+FFFD
      {"ab", 1, "\u2026"},
      {"abc", 0, ""},
      {"", 0, ""},
      {"", 3, ""},
  };
  // quote in the failure message shows the input's hidden and invalid bytes as escapes.
  for (const auto& c : cases)
    EXPECT_EQ(cut(c.text, c.n), c.want) << quote(c.text) << " n=" << c.n;
}

TEST(FirstCodePoints, CountsCharactersNotBytes) {
  // Takes 32 code points from the start; the text is all ASCII, so bytes and code points agree.
  EXPECT_EQ(firstCodePoints("A very long server name that goes on", 32), "A very long server name that goe");
  EXPECT_EQ(firstCodePoints("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
  EXPECT_EQ(firstCodePoints("\xf0\x9f\x94\xa5" "fire", 1), "\xf0\x9f\x94\xa5");
  EXPECT_EQ(firstCodePoints("ab\xffcd", 3), "ab\xef\xbf\xbd"); // invalid bytes count as one replaced character
  EXPECT_EQ(firstCodePoints("short", 32), "short");
}

TEST(Cut, NeverSplitsASequence) {
  const std::string text = "a\u00e9\u65e5\U0001F600b\u00e9\u65e5\U0001F600";
  // Every n from 0 up to one past the text's 8 code points must give valid UTF-8 of at most n code
  // points. Validity is checked by repairing the output and comparing it with the original.
  for (size_t n = 0; n <= 9; ++n) {
    const std::string out = cut(text, n);
    EXPECT_EQ(toValidUTF8(out), out) << "n=" << n;
    EXPECT_LE(codePointCount(out), n);
  }
}

struct CleanCase {
  std::string_view in;
  std::string_view text;  // cleanActivityText
  std::string_view block; // cleanActivityBlock
};

TEST(Clean, RemovedRangesAndBoundaries) {
  // Each row checks both variants. They differ only on the section sign and the line feed, which
  // only the block form keeps.
  const CleanCase cases[] = {
      {"a\x01"
       "b\x1f"
       "c",
       "abc", "abc"},
      {"tab\tsep\rx", "tabsepx", "tabsepx"},
      {"del\x7f", "del", "del"},
      {"\u00a7aRed \u00a7lBold", "aRed lBold", "\u00a7aRed \u00a7lBold"},
      {"line1\nline2", "line1line2", "line1\nline2"},
      {"a\r\nb", "ab", "a\nb"},
      {"a\u200bb\u200cc\u200dd\u200ee\u200ff", "abcdef", "abcdef"},
      {"\u202aa\u202bb\u202cc\u202dd\u202ee", "abcde", "abcde"},
      {"\u2066a\u2067b\u2068c\u2069", "abc", "abc"},
      {"\ufeffbom", "bom", "bom"},
      // Neighbours of the removed ranges stay.
      {"\u00a6\u00a8 \u200a\u2010\u2029\u2065\u206a\u202f\ufefe",
       "\u00a6\u00a8 \u200a\u2010\u2029\u2065\u206a\u202f\ufefe",
       "\u00a6\u00a8 \u200a\u2010\u2029\u2065\u206a\u202f\ufefe"},
      // Trimming happens after removal, so hidden characters cannot shield white space.
      {"\u200b  x  \u200b", "x", "x"},
      {" \n padded \n ", "padded", "padded"},
      {"\u3000x\u3000", "x", "x"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanActivityText(c.in), c.text) << quote(c.in);
    EXPECT_EQ(cleanActivityBlock(c.in), c.block) << quote(c.in);
  }
}

TEST(Clean, InvalidUTF8BecomesReplacement) {
  // Each expected output shows one U+FFFD per byte of a broken sequence, because the decoder
  // rejects the sequence at its lead byte and advances a single byte.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a\xff"
       "b",
       "a\ufffd"
       "b"},
      {"\xc3", "\ufffd"},                               // truncated two-byte sequence
      {"\xf0\x9f\x98", "\ufffd\ufffd\ufffd"},           // truncated emoji
      {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},           // encoded surrogate
      {"\xc0\xaf", "\ufffd\ufffd"},                     // overlong "/"
      {"\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"}, // above U+10FFFF
      {"\xc2\xa7", ""},                                 // a real section sign is removed
      {"\xa7", "\ufffd"},                               // a lone byte is not the section sign
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(cleanActivityText(in), want) << quote(in);
    // For the block form only the validity of the output is checked.
    EXPECT_EQ(toValidUTF8(cleanActivityBlock(in)), cleanActivityBlock(in)) << quote(in);
  }
}

TEST(Clean, ActivityCutsAfterCleaning) {
  // 70 code points exceed the limit of 60, so 59 are kept plus the ellipsis.
  EXPECT_EQ(cleanActivity(std::string(70, 'x')), std::string(59, 'x') + "\u2026");
  // Removed characters do not count towards the limit.
  std::string hidden;
  for (int i = 0; i < 10; ++i)
    hidden += "\u200b";
  // The zero width spaces and the line feed are removed before cutting, which leaves exactly 60
  // code points and so no ellipsis.
  EXPECT_EQ(cleanActivity(hidden + std::string(60, 'y') + "\n"), std::string(60, 'y'));
}

TEST(PlayerName, Table) {
  // The last case is a four-byte view ending in NUL; its length passes, but the NUL fails the
  // character test.
  const std::pair<std::string_view, bool> cases[] = {
      {"ab", false},
      {"abc", true},
      {"Steve_2009", true},
      {"abcdefghijklmnop", true},   // 16
      {"abcdefghijklmnopq", false}, // 17
      {"my-name", false},
      {"Jos\u00e9", false},
      {"has space", false},
      {"", false},
      {std::string_view("abc\0", 4), false},
  };
  for (const auto& [name, want] : cases)
    EXPECT_EQ(isPlayerName(name), want) << quote(name);
}

struct VersionCase {
  std::string_view a, b;
  int want;
};

TEST(CompareVersions, Table) {
  // The last three rows have parts beyond the 64-bit range, which compareNumbers handles by
  // comparing digit strings.
  const VersionCase cases[] = {
      {"1.10", "1.9", 1},
      {"2", "10", -1},
      {"1.2", "1.2.0", 0},
      {"1.2.3", "1.2.3.0.0", 0},
      {"1.2.3", "1.2.3.1", -1},
      {"v2.0", "2.0", 0},
      {" v1.2 ", "1.2", 0},
      {"V2", "2", 1},   // only a lower-case v is dropped; "2" sorts before "V2"
      {"vv1", "v1", 1}, // only one v is dropped
      {"1.2-beta", "1.2", 1},
      {"1.2-alpha", "1.2-beta", -1},
      {"1.0.0+build", "1.0.0", 1},
      {"1_2", "1.2", 0},
      {"1-2+3_4", "1.2.3.4", 0},
      {"01.002", "1.2", 0},
      {"1..2", "1.0.2", 0},
      {"", "0", 0},
      {"", "", 0},
      {"1.a", "1.10", 1},
      {"18446744073709551617", "18446744073709551616", 1},
      {"99999999999999999999999.1", "099999999999999999999999.0", 1},
      {"1.100000000000000000000000000", "1.99999999999999999999999999", 1},
  };
  // Each case also runs with the sides swapped and expects the negated result, so the table checks
  // that the comparison is antisymmetric.
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.want) << quote(c.a) << " vs " << quote(c.b);
    EXPECT_EQ(compareVersions(c.b, c.a), -c.want) << quote(c.b) << " vs " << quote(c.a);
  }
}

TEST(Quote, Table) {
  // The raw strings hold the expected escapes literally, while the inputs contain the actual
  // characters.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
      {"\u00e9\u65e5\U0001F600", "\"\u00e9\u65e5\U0001F600\""},
      {"\ufffd", "\"\ufffd\""}, // a genuine replacement character is printable
      {"\xff"
       "a",
       R"("\xffa")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\u0085\u00a0\u00ad", R"("\u0085\u00a0\u00ad")"},
      {"\u200b\u202e\u2028\ufeff\u3000", R"("\u200b\u202e\u2028\ufeff\u3000")"},
      {"\ue000\uffff", R"("\ue000\uffff")"},
      {"\U000E0001\U0010FFFF", R"("\U000e0001\U0010ffff")"},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(quote(in), want);
}

TEST(TextHelpers, Trimming) {
  // U+2029 and U+0085 are Unicode white space and are trimmed along with U+3000 and U+00A0.
  EXPECT_EQ(trimSpace("\u3000\u00a0 x y \u2029\u0085"), "x y");
  EXPECT_EQ(trimSpace(" \t\v\f\r\n"), "");
  EXPECT_EQ(trimSpace("\xa0x\xa0"), "\xa0x\xa0"); // lone bytes, not no-break spaces
  EXPECT_EQ(trimSpace("x\u200b"), "x\u200b");     // zero width space is not white space
  EXPECT_EQ(trim("--a-b--", "-"), "a-b");
  // Each entry of chars is a whole code point, so both « and » are trimmed.
  EXPECT_EQ(trim("\u00abx\u00bb", "\u00ab\u00bb"), "x");
  EXPECT_EQ(trim("\xc2x", "\u00ab"), "\xc2x"); // half a character never matches
  EXPECT_EQ(trim("aaa", "a"), "");
}

TEST(TextHelpers, CaseAndSplit) {
  // Only A..Z change; À stays as it is.
  EXPECT_EQ(toLowerASCII("\u00c0BC-Z"), "\u00c0bc-z");
  EXPECT_TRUE(equalFoldASCII("ABC", "abc"));
  EXPECT_FALSE(equalFoldASCII("\u00c9", "\u00e9"));
  EXPECT_FALSE(equalFoldASCII("abc", "abcd"));
  EXPECT_TRUE(startsWithFoldASCII("HTTPS://x", "https://"));
  EXPECT_FALSE(startsWithFoldASCII("ht", "http"));
  // Empty pieces between, before and after separators are kept.
  EXPECT_EQ(split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(split("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(split(",", ','), (std::vector<std::string>{"", ""}));
  // The letter a, the invalid byte, é and the emoji make four code points.
  EXPECT_EQ(codePointCount("a\xff\u00e9\U0001F600"), 4u);
}

} // namespace
} // namespace fy
