#pragma once
// Reading JSON text piece by piece without building it. The scanner checks
// the text by the same strict grammar as the program's JSON reader (RFC 8259:
// no comments, no trailing commas, strings of valid UTF-8 without raw control
// characters, no lone surrogates, numbers that fit a double; a byte order
// mark may come first) and reports its structure to a handler as it goes.
// It keeps only what the handler asks for: member names up to kMaxKeyBytes,
// number texts up to kMaxNumberBytes and of each string value at most the
// bytes the handler wants. Its memory therefore does not depend on the length
// of the text: a document of a gigabyte costs what one of a kilobyte costs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// What the scanner reports. Every callback may return false to stop the scan
// (feed then fails). Depths count the containers open around the event.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual bool startObject() { return true; }
  virtual bool endObject() { return true; }
  virtual bool startArray() { return true; }
  virtual bool endArray() { return true; }
  // A member name, decoded; whole is false (and name empty) when it is longer
  // than kMaxKeyBytes.
  virtual bool key(std::string_view name, bool whole) { return true; }
  // Asked as a string value begins: how many bytes of it to keep (0 = none).
  virtual size_t keepString() { return 0; }
  // A string value: the kept bytes, decoded and cut only between code
  // points; whole is false when more followed.
  virtual bool string(std::string_view text, bool whole) { return true; }
  // A number: its text; whole is false (and text empty) beyond kMaxNumberBytes.
  virtual bool number(std::string_view text, bool whole) { return true; }
  // true, false or null.
  virtual bool literal(std::string_view word) { return true; }
};

constexpr size_t kMaxKeyBytes = 256;
constexpr size_t kMaxNumberBytes = 64;

class JsonScanner {
 public:
  // maxDepth: containers that may be open at once; deeper text fails. With
  // firstValueOnly, the scan ends after the first complete value and
  // whatever follows is not read (done() turns true); otherwise only white
  // space may follow it.
  JsonScanner(JsonEvents& events, size_t maxDepth, bool firstValueOnly = false);

  // Reads the next piece of text. False once the text cannot be valid JSON,
  // nests deeper than allowed or a callback stopped the scan; every later
  // call then fails as well.
  bool feed(const char* data, size_t n);
  bool feed(std::string_view text) { return feed(text.data(), text.size()); }

  // After the last piece: true when the text held exactly one valid value
  // (with firstValueOnly: when a first value was complete).
  bool finish();

  // A first value is complete and firstValueOnly was asked for.
  bool done() const { return done_; }
  size_t depth() const { return stack_.size(); }

 private:
  enum class State : uint8_t {
    Bom1, Bom2, Bom3,        // inside a byte order mark at the start
    Value,                   // a value may begin (or "]" right after "[")
    AfterValue,              // "," or a closing bracket or the end
    Key,                     // a member name may begin (or "}" right after "{")
    Colon,                   // the ":" after a member name
    String,                  // inside a string
    Escape,                  // after a backslash
    Hex,                     // inside the four digits of \u
    LowSurrogate1,           // a "\" must follow a high surrogate
    LowSurrogate2,           // then a "u"
    Utf8,                    // inside a multi-byte UTF-8 sequence
    Number,                  // inside a number
    Literal,                 // inside true, false or null
    End,                     // only white space may follow
    Failed,
  };
  enum class NumberPart : uint8_t { Minus, Zero, Int, Dot, Frac, E, ESign, Exp };

  bool step(unsigned char c);
  bool beginValue(unsigned char c);
  bool closeValue();  // a value has ended: what may follow it
  bool startString(bool isKey);
  bool endString();
  void appendBytes(std::string_view bytes);
  void appendCodePoint(uint32_t cp);
  bool numberChar(unsigned char c, bool& consumed);
  bool endNumber();
  bool fail();

  JsonEvents& ev_;
  size_t maxDepth_;
  bool firstOnly_;
  bool done_ = false;
  State state_ = State::Bom1;
  bool emptyOk_ = false;     // the container was just opened: it may close at once
  std::vector<bool> stack_;  // open containers, true for an array

  // The string being read.
  bool isKey_ = false;
  size_t keep_ = 0;   // bytes of it to keep
  bool cut_ = false;  // something was not kept
  std::string text_;  // the kept bytes
  uint32_t hex_ = 0;  // the digits of a u-escape so far
  int hexLeft_ = 0;
  uint32_t high_ = 0;  // a high surrogate waiting for its low half
  int utf8Left_ = 0;   // continuation bytes still due
  unsigned char utf8Lo_ = 0x80, utf8Hi_ = 0xBF;  // range of the next one
  char pending_[4] = {};  // a code point's bytes until it is complete
  size_t pendingLen_ = 0;

  // The number being read: its grammar state and what decides whether it
  // fits a double (where its first non-zero digit stands, its first digits,
  // its exponent).
  NumberPart part_ = NumberPart::Minus;
  std::string numText_;
  bool numLong_ = false;
  bool sawNonZero_ = false;
  bool leadInFraction_ = false;  // the first non-zero digit follows the point
  int64_t intDigits_ = 0;        // integer digits from the first non-zero one
  int64_t zerosAfterPoint_ = 0;  // zeros between the point and that digit
  std::string sigDigits_;        // the first significant digits
  bool sticky_ = false;          // a non-zero digit beyond sigDigits_
  bool expNegative_ = false;
  int64_t exp_ = 0;

  // The literal being read.
  std::string_view word_;
  size_t wordAt_ = 0;
};

}  // namespace vesk
