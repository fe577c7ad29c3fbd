/*
 * Tests the reflection-driven JSON layer: each struct describes its fields once through a fyFields
 * visitor, and decodeOver, toCompact and toIndented all walk that description. Decoding writes
 * over an existing record, so the tests seed fields first and then check which values survive.
 * Encoded output is compared byte for byte, so these expectations fix field order, omission and
 * indentation.
 */
#include "util/json.h"

#include <gtest/gtest.h>

namespace fy {
namespace {

struct Inner {
  std::string a = "keep";
  int n = 7;
};
// Field order here is the order encoding emits. n carries OmitEmpty, so n = 0 is left out of the
// output, while a is always written.
template <class V> void fyFields(V& v, Inner& r) {
  v("a", r.a);
  v("n", r.n, json::OmitEmpty);
}

struct Rec {
  std::string name = "default";
  int port = 25854;
  bool on = true;
  double ratio = 0.5;
  std::vector<std::string> list;
  std::map<std::string, Inner> byName;
  std::optional<Inner> maybe;
  Inner inner;
  json::Json raw;
  std::string note;
};
// Every field after on except inner is OmitEmpty. With only defaults set, that leaves name, port,
// on, ratio and inner in the output, which the encoding test relies on.
template <class V> void fyFields(V& v, Rec& r) {
  v("name", r.name);
  v("port", r.port);
  v("on", r.on);
  v("ratio", r.ratio, json::OmitEmpty);
  v("list", r.list, json::OmitEmpty);
  v("byName", r.byName, json::OmitEmpty);
  v("maybe", r.maybe, json::OmitEmpty);
  v("inner", r.inner);
  v("raw", r.raw, json::OmitEmpty);
  v("note", r.note, json::OmitEmpty);
}

TEST(JsonDecode, OverDefaultsWithCaseInsensitiveKeys) {
  Rec r;
  r.list = {"old"};
  // Key matching ignores case ("NAME", "Port", "N"). The unknown key with nested content is
  // skipped without error.
  ASSERT_TRUE(json::decodeOver(R"({"NAME":"x","Port":1,"unknown":{"deep":[1,2]},"inner":{"N":3},
                                  "list":["a","b"],"raw":{"k":[1]}})",
                               r));
  EXPECT_EQ(r.name, "x");
  EXPECT_EQ(r.port, 1);
  EXPECT_TRUE(r.on);            // absent keeps its default
  EXPECT_EQ(r.inner.a, "keep"); // absent inside a nested object too
  EXPECT_EQ(r.inner.n, 3);
  EXPECT_EQ(r.list, (std::vector<std::string>{"a", "b"})); // lists are replaced, not appended
  EXPECT_EQ(r.raw["k"][0], 1);
}

TEST(JsonDecode, NullHandling) {
  Rec r;
  r.list = {"x"};
  r.maybe = Inner{};
  // A null keeps scalar defaults but clears the container and the optional. Null for a nested
  // object, or as the whole document, is accepted.
  ASSERT_TRUE(json::decodeOver(R"({"name":null,"port":null,"list":null,"maybe":null,"inner":null})", r));
  EXPECT_EQ(r.name, "default");
  EXPECT_EQ(r.port, 25854);
  EXPECT_TRUE(r.list.empty());
  EXPECT_FALSE(r.maybe.has_value());
  ASSERT_TRUE(json::decodeOver("null", r));
}

TEST(JsonDecode, WrongTypesFailAndLeaveTheRecordUntouched) {
  const char* cases[] = {
      R"({"name":1})",
      R"({"port":"25565"})",
      R"({"port":1.5})",
      R"({"port":1e3})",
      R"({"port":99999999999})",
      R"({"on":"true"})",
      R"({"list":"a"})",
      R"({"list":[1]})",
      R"({"byName":[]})",
      R"({"inner":"x"})",
      R"({"inner":{"n":true}})",
      R"([])",
      R"({"byName":{"k":{"n":"x"}}})",
      R"({"ratio":"1"})",
      R"("text")",
  };
  // The name is set to a marker, so each failing case can also be checked for leaving the record
  // as it was.
  for (const char* c : cases) {
    Rec r;
    r.name = "before";
    auto res = json::decodeOver(c, r);
    EXPECT_FALSE(res) << c;
    EXPECT_EQ(r.name, "before") << c;
  }
  Rec r;
  // The error text names the failing field by its dotted path from the root.
  auto res = json::decodeOver(R"({"inner":{"n":"x"}})", r);
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().text.find("inner.n"), std::string::npos) << res.error().text;
}

TEST(JsonParse, HostileDocuments) {
  // Nesting this deep must be rejected, while 50 levels are accepted, so the depth limit lies
  // between the two.
  std::string deep(100000, '[');
  EXPECT_FALSE(json::parse(deep));
  std::string deepOk = std::string(50, '[') + std::string(50, ']');
  EXPECT_TRUE(json::parse(deepOk));
  EXPECT_FALSE(json::parse("{\"a\":\"\xff\xfe\"}")); // invalid UTF-8
  EXPECT_FALSE(json::parse("{\"a\":1} trailing"));
  EXPECT_FALSE(json::parse("{\"a\":1 // comment\n}"));
  EXPECT_FALSE(json::parse(""));
  // Brackets inside strings do not count as nesting.
  EXPECT_TRUE(json::parse("\"" + std::string(5000, '[') + "\""));
}

TEST(JsonEncode, OrderOmissionAndIndentation) {
  Rec r;
  r.inner.n = 0;
  // inner.n was set to 0, so OmitEmpty drops it and inner shows only a.
  EXPECT_EQ(json::toIndented(r), "{\n  \"name\": \"default\",\n  \"port\": 25854,\n  \"on\": true,\n"
                                 "  \"ratio\": 0.5,\n  \"inner\": {\n    \"a\": \"keep\"\n  }\n}");
  r.list = {"b", "a"};
  // The keys are inserted out of order, and the map output comes out sorted by key.
  r.byName["z"] = Inner{};
  r.byName["a"] = Inner{};
  r.maybe = Inner{};
  EXPECT_EQ(json::toCompact(r), R"({"name":"default","port":25854,"on":true,"ratio":0.5,"list":["b","a"],)"
                                R"("byName":{"a":{"a":"keep","n":7},"z":{"a":"keep","n":7}},)"
                                R"("maybe":{"a":"keep","n":7},"inner":{"a":"keep"}})");
}

TEST(JsonEncode, NeverFailsOnOutsideText) {
  Rec r;
  r.name = "bad \xff\xfe utf8";
  r.note = "<script>&\u2028";
  std::string out = json::toCompact(r);
  EXPECT_NE(out.find("bad \xEF\xBF\xBD"), std::string::npos) << out; // replaced with U+FFFD
  EXPECT_NE(out.find(R"(\u003cscript\u003e\u0026\u2028)"), std::string::npos) << out;
  EXPECT_EQ(out.find('<'), std::string::npos);
  // What we write reads back the same.
  Rec back;
  ASSERT_TRUE(json::decodeOver(out, back));
  EXPECT_EQ(back.note, r.note);
}

} // namespace
} // namespace fy
