// The streaming JSON scanner against the program's JSON reader: the same
// texts valid and invalid (hand-picked edge cases, every prefix of valid
// texts, random mutations), the same values rebuilt from its events whatever
// the piece sizes, and bounded keeping of strings, names and depth.
#include "core/json_scan.h"

#include <gtest/gtest.h>

#include <random>

#include "core/json.h"

namespace vesk {
namespace {

// Rebuilds the value from the events, keeping every string whole.
class Rebuild : public JsonEvents {
 public:
  // path_ holds pointers into this value, so the object must not be copied or moved while a scan
  // is running.
  Json root;
  bool startObject() override { return open(Json::object()); }
  bool startArray() override { return open(Json::array()); }
  bool endObject() override { return close(); }
  bool endArray() override { return close(); }
  // The name waits in key_ until the event for its value arrives and uses it.
  bool key(std::string_view k, bool whole) override {
    EXPECT_TRUE(whole);
    key_ = std::string(k);
    return true;
  }
  // The limit is 1 GiB, far above any text used here, so each string must arrive with whole set.
  size_t keepString() override { return size_t(1) << 30; }
  bool string(std::string_view s, bool whole) override {
    EXPECT_TRUE(whole);
    return put(Json(std::string(s)));
  }
  bool number(std::string_view t, bool whole) override {
    EXPECT_TRUE(whole);
    // The token goes through the reference reader, so the comparison checks the text the scanner
    // passed on and not a second number conversion.
    return put(Json::parse(t));
  }
  bool literal(std::string_view w) override { return put(Json::parse(w)); }

 private:
  // Stores a finished scalar: as the root when no container is open, else at the end of the
  // innermost array or under the last key of the innermost object.
  bool put(Json v) {
    if (path_.empty()) {
      root = std::move(v);
      return true;
    }
    Json& top = *path_.back();
    if (top.is_array()) top.push_back(std::move(v));
    else top[key_] = std::move(v);
    return true;
  }
  // Places an empty container in its parent and makes it the innermost one. For {"a":[1]} the
  // object becomes root, the array goes under "a" and onto path_, put appends 1 to it, and two
  // close calls empty path_.
  bool open(Json v) {
    if (path_.empty()) {
      root = std::move(v);
      path_.push_back(&root);
      return true;
    }
    Json& top = *path_.back();
    Json* child;
    if (top.is_array()) {
      top.push_back(std::move(v));
      child = &top.back();
    } else {
      top[key_] = std::move(v);
      child = &top[key_];
    }
    path_.push_back(child);
    return true;
  }
  bool close() {
    path_.pop_back();
    return true;
  }
  // Open containers, outermost first. Appending to an array may move its elements, but a parent
  // grows only after its open child was closed and its pointer dropped, so no stored pointer goes
  // stale.
  std::vector<Json*> path_;
  // One name is enough despite nesting, because open and put use it before any inner key can
  // overwrite it.
  std::string key_;
};

// A piece of 0 feeds the text in one call. The result needs finish as well, since a text that
// merely stops too early can be recognised only once its end is known.
bool scans(std::string_view text, size_t piece = 0, size_t depth = 10000) {
  JsonEvents none;
  JsonScanner s(none, depth);
  if (piece == 0) return s.feed(text) && s.finish();
  for (size_t at = 0; at < text.size(); at += piece)
    if (!s.feed(text.substr(at, piece))) return false;
  return s.finish();
}

// Every entry must be valid, as the tests below rely on it. Among the edges are
// 18446744073709551616, one more than 64 unsigned bits hold, 1e-400, which is too small for a
// double, and the UTF-8 forms of U+10FFFF and U+0800.
const std::vector<std::string> kValid = {
    R"({"name":"Jörg \u00e4\ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t","items":[1,-0,0.5,-2.5e-3,1E+2,true,false,null],"objs":[{},[]]})",
    "\xEF\xBB\xBF {\"a\" : [ ] , \"b\":{ \"c\" :\"\" } }\r\n",
    "0", "-0", "123", "1.7976931348623157e308", "-1.7976931348623157e308", "1e-400", "18446744073709551616",
    "\"\\u0000\"", "[[[[[]]]]]", "\"\xF4\x8F\xBF\xBF\"", "\"\xE0\xA0\x80\"", "  null  ",
};

// Range is judged on the rounded value, not on the exponent alone. 1.7976931348623158e308 still
// rounds to the largest double, while ...159e308 overflows. A point, 400 zeros and 1e500 give
// 1e99, which is valid, but 1 followed by 400 zeros is 1e400 and is not.
TEST(JsonScan, AcceptsWhatTheJSONReaderAccepts) {
  // columns: text, valid
  const std::pair<std::string, bool> cases[] = {
      {"", false},                 {" ", false},            {"{", false},              {"}", false},
      {"[1,]", false},             {"[,1]", false},         {"{\"a\":1,}", false},     {"{\"a\" 1}", false},
      {"{1:2}", false},            {"{\"a\":}", false},     {"[1 2]", false},          {"[1],", false},
      {"01", false},               {"-", false},            {"1.", false},             {".5", false},
      {"1e", false},               {"1e+", false},          {"+1", false},             {"0x10", false},
      {"1e309", false},            {"1.8e308", false},      {"-1e400", false},         {"1" + std::string(400, '0'), false},
      {"0." + std::string(400, '0') + "1e500", true},       {"1e0000000000000000000000001", true},
      {"1.7976931348623158e308", true},                     {"1.7976931348623159e308", false},
      {"tru", false},              {"nul", false},          {"True", false},           {"nulll", false},
      {"\"a", false},              {"\"\t\"", false},       {"\"\\x\"", false},        {"\"\\u12\"", false},
      {"\"\\ud800\"", false},      {"\"\\udc00\"", false},  {"\"\\ud800\\u0041\"", false},
      {"\"\\ud800x\"", false},     {"\"\xC0\x80\"", false}, {"\"\xED\xA0\x80\"", false}, {"\"\xF4\x90\x80\x80\"", false},
      {"\"\xE0\x80\x80\"", false}, {"\"\x80\"", false},     {"\"\xC3\"", false},       {"\"\xFF\"", false},
      {"\xEF\xBB", false},         {"\xEF\xBB\xBF", false}, {"/* c */ 1", false},      {"[1] // c", false},
      {"{\"a\":1}{}", false},      {"[]]", false},          {"[}", false},             {"{]", false},
      {"\"\\u00e4\"", true},       {"[1e1,2E-1,3.0e+0]", true},
  };
  for (const auto& [text, valid] : cases) {
    // Cut to 60 bytes because some entries hold 400 digits.
    SCOPED_TRACE(text.substr(0, 60));
    ASSERT_EQ(Json::accept(text), valid) << "the table itself is wrong";
    EXPECT_EQ(scans(text), valid);
  }
  for (const auto& text : kValid) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(Json::accept(text));
    EXPECT_TRUE(scans(text));
  }
}

TEST(JsonScan, EveryPrefixAndEveryPieceSizeAgrees) {
  for (const auto& text : kValid) {
    SCOPED_TRACE(text);
    for (size_t n = 0; n < text.size(); ++n) {
      const std::string prefix = text.substr(0, n);
      // The reader supplies the expected answer because some prefixes are valid themselves: "123"
      // yields "12" and "1", but also the invalid empty text.
      EXPECT_EQ(scans(prefix), Json::accept(prefix)) << "prefix of " << n << " bytes";
    }
    // Small pieces cut inside escapes, surrogate pairs, multi-byte characters and literals, so the
    // scanner has to carry its state from one feed to the next.
    for (size_t piece = 1; piece <= 7; ++piece) EXPECT_TRUE(scans(text, piece)) << "pieces of " << piece;
  }
}

TEST(JsonScan, RandomMutationsAgree) {
  // Single-byte changes, insertions and deletions of the valid texts: both
  // readers must judge each mutant alike.
  std::mt19937 rng(24);
  // JSON's own characters, with bytes that begin or continue UTF-8 sequences and a control
  // character, keep many mutants close to valid.
  const std::string alphabet = "{}[]:,\"\\/ -+.0123456789eEutrfalsn\x80\xC3\xA4\xED\xF4\x1F";
  int checked = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string t = kValid[rng() % kValid.size()];
    const int edits = 1 + int(rng() % 3);
    // Deletions can empty a short text such as "0", and the modulo by its size would then divide
    // by zero.
    for (int e = 0; e < edits && !t.empty(); ++e) {
      const size_t at = rng() % t.size();
      const char ch = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: t[at] = ch; break;
        case 1: t.insert(t.begin() + long(at), ch); break;
        default: t.erase(at, 1);
      }
    }
    ASSERT_EQ(scans(t), Json::accept(t)) << t;
    ++checked;
  }
  EXPECT_EQ(checked, 20000);
}

TEST(JsonScan, EventsRebuildTheSameValue) {
  for (const auto& text : kValid) {
    SCOPED_TRACE(text);
    // The last size passes the whole text in one call.
    for (size_t piece : {size_t(1), size_t(3), text.size()}) {
      Rebuild r;
      JsonScanner s(r, 100);
      for (size_t at = 0; at < text.size(); at += piece) ASSERT_TRUE(s.feed(std::string_view(text).substr(at, piece)));
      ASSERT_TRUE(s.finish());
      EXPECT_EQ(r.root, Json::parse(text));
    }
  }
}

// Keeps `keep` bytes of every string value and records what it got.
class Keeper : public JsonEvents {
 public:
  explicit Keeper(size_t keep) : keep_(keep) {}
  size_t keepString() override { return keep_; }
  bool string(std::string_view s, bool whole) override {
    // Stores a copy, so the record does not depend on how long the view stays valid.
    got.emplace_back(s, whole);
    return true;
  }
  bool key(std::string_view k, bool whole) override {
    keys.emplace_back(k, whole);
    return true;
  }
  std::vector<std::pair<std::string, bool>> got, keys;

 private:
  size_t keep_;
};

TEST(JsonScan, KeepsOnlyWhatIsAskedFor) {
  // A long value is cut between code points: "ä" takes two bytes.
  Keeper k(5);
  JsonScanner s(k, 10);
  // One byte over the limit for names. Such a key arrives empty and marked as not whole, never
  // shortened, so it cannot be mistaken for another name.
  const std::string longKey(kMaxKeyBytes + 1, 'k');
  ASSERT_TRUE(s.feed("[\"abcdef\", \"abcä\", \"abc\", {\"" + longKey + "\": \"\\u00e4\\u00e4\\u00e4\"}]"));
  ASSERT_TRUE(s.finish());
  const std::vector<std::pair<std::string, bool>> want = {
      {"abcde", false}, {"abcä", true}, {"abc", true}, {"ää", false}};
  EXPECT_EQ(k.got, want);
  ASSERT_EQ(k.keys.size(), 1u);
  EXPECT_EQ(k.keys[0], std::make_pair(std::string(), false));

  // Nothing kept: a string of 8 MiB passes without being held anywhere.
  Keeper none(0);
  JsonScanner big(none, 10);
  ASSERT_TRUE(big.feed("{\"data\":\""));
  const std::string piece(1 << 16, 'x');
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(big.feed(piece));
  ASSERT_TRUE(big.feed("\"}"));
  EXPECT_TRUE(big.finish());
  // The string is still reported once, and the false flag tells it apart from one that is really
  // empty.
  EXPECT_EQ(none.got, (std::vector<std::pair<std::string, bool>>{{"", false}}));
}

TEST(JsonScan, DepthLimitAndFirstValueOnly) {
  // The limit is inclusive: at 3, three nested arrays pass and a fourth is refused.
  EXPECT_TRUE(scans(std::string(3, '[') + std::string(3, ']'), 0, 3));
  EXPECT_FALSE(scans(std::string(4, '[') + std::string(4, ']'), 0, 3));

  // columns: text, result of finish with firstValueOnly
  const std::pair<std::string, bool> cases[] = {
      {"{\"a\":1} kein JSON mehr", true}, {"[1][2]", true}, {"7 x", true}, {"  \"s\"x", true},
      {"{\"a\":", false},                  {"x {}", false},
  };
  for (const auto& [text, ok] : cases) {
    SCOPED_TRACE(text);
    JsonEvents none;
    // The third argument makes the scanner accept whatever follows the first complete value. In "7
    // x" the space ends the number; "x {}" fails because the text must still begin with a value.
    JsonScanner s(none, 10, true);
    const bool fed = s.feed(text);
    EXPECT_EQ(fed && s.finish(), ok);
    Json j;
    // decodeFirstJSON must give the same answer, which ties both ways of reading a first value to
    // one table.
    EXPECT_EQ(decodeFirstJSON(text, j), ok) << "the table itself is wrong";
  }
}

}  // namespace
}  // namespace vesk
