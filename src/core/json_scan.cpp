/*
 * Checks JSON text one byte at a time and reports its structure to a JsonEvents handler. feed
 * drives step, a state machine whose whole position lives in members, so a piece may end anywhere,
 * even inside an escape or a UTF-8 sequence. beginValue opens a value, and closeValue decides at
 * its end whether an enclosing container goes on or the text is over. A refusal, by the grammar or
 * by a callback, becomes the lasting Failed state. finish must follow the last piece, because a
 * number at top level has no closing character.
 */
#include "core/json_scan.h"

#include <charconv>
#include <cmath>

namespace vesk {
namespace {

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int hexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits of a number kept to decide whether it fits a double: enough for
// correct rounding when a non-zero digit beyond them counts as one more "1".
constexpr size_t kSignificantDigits = 40;
// The largest decimal exponent a finite double reaches (about 1.8e308).
constexpr int64_t kMaxDecimalExponent = 308;
// Exponents are read up to this value; beyond it nothing changes the outcome.
constexpr int64_t kExponentCap = 1000000000;

}  // namespace

JsonScanner::JsonScanner(JsonEvents& events, size_t maxDepth, bool firstValueOnly)
    : ev_(events), maxDepth_(maxDepth), firstOnly_(firstValueOnly) {}

bool JsonScanner::fail() {
  state_ = State::Failed;
  return false;
}

bool JsonScanner::feed(const char* data, size_t n) {
  if (state_ == State::Failed) return false;
  // Once done_ is set, the remaining bytes are left unread and the call still succeeds.
  for (size_t i = 0; i < n && !done_; ++i)
    if (!step(static_cast<unsigned char>(data[i]))) return fail();
  return true;
}

bool JsonScanner::finish() {
  if (state_ == State::Failed) return false;
  if (done_) return true;
  // Only a top-level number can end with the text, and only where its grammar is complete: 12 and
  // 1.5e3 pass, while 1. and 1e- count as unfinished.
  if (state_ == State::Number && stack_.empty() && part_ != NumberPart::Minus && part_ != NumberPart::Dot &&
      part_ != NumberPart::E && part_ != NumberPart::ESign) {
    if (!endNumber() || !closeValue()) return fail();
  }
  return done_ || state_ == State::End;
}

// Looks at the stack to choose the next state, so a closing container must be popped before this
// is called.
bool JsonScanner::closeValue() {
  if (!stack_.empty()) {
    state_ = State::AfterValue;
  } else {
    state_ = State::End;
    done_ = firstOnly_;
  }
  return true;
}

bool JsonScanner::beginValue(unsigned char c) {
  switch (c) {
    case '{':
    case '[':
      if (stack_.size() >= maxDepth_) return false;
      // Pushed before the start event, just as the closing branches pop before the end event:
      // depth() counts the new container during startArray but no longer during endArray.
      stack_.push_back(c == '[');
      state_ = c == '[' ? State::Value : State::Key;
      emptyOk_ = true;
      return c == '[' ? ev_.startArray() : ev_.startObject();
    case '"':
      return startString(false);
    case 't':
    case 'f':
    case 'n':
      // word_ views a string literal, so it stays valid across pieces. Its first letter is already
      // matched.
      word_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
      wordAt_ = 1;
      state_ = State::Literal;
      return true;
    default:
      if (c != '-' && !isDigit(c)) return false;
      // Starts as if a sign had been read, so a first digit takes the same path as the digit after
      // a minus.
      part_ = NumberPart::Minus;
      numText_.clear();
      numLong_ = sawNonZero_ = leadInFraction_ = sticky_ = expNegative_ = false;
      intDigits_ = zerosAfterPoint_ = exp_ = 0;
      sigDigits_.clear();
      state_ = State::Number;
      if (c == '-') {
        numText_ = "-";
        return true;
      }
      bool consumed = false;
      return numberChar(c, consumed) && consumed;
  }
}

bool JsonScanner::startString(bool isKey) {
  isKey_ = isKey;
  text_.clear();
  cut_ = false;
  high_ = 0;
  keep_ = isKey ? kMaxKeyBytes : ev_.keepString();
  state_ = State::String;
  return true;
}

// The views handed out point into text_, which the next string clears, so a handler must copy what
// it wants to keep. A cut key is reported empty, a cut value with its kept prefix.
bool JsonScanner::endString() {
  if (isKey_) {
    state_ = State::Colon;
    return ev_.key(cut_ ? std::string_view() : std::string_view(text_), !cut_);
  }
  if (!ev_.string(text_, !cut_)) return false;
  return closeValue();
}

// Receives whole code points, so a cut never splits one. Once cut_ is set, later bytes are dropped
// even if they would fit; otherwise the kept text would have a gap. With keep_ at 0 an empty
// string still counts as whole.
void JsonScanner::appendBytes(std::string_view bytes) {
  if (cut_) return;
  if (text_.size() + bytes.size() > keep_) {
    cut_ = true;
    return;
  }
  text_.append(bytes);
}

// Each continuation byte carries six bits: U+20AC becomes E2 82 AC.
void JsonScanner::appendCodePoint(uint32_t cp) {
  char b[4];
  size_t n;
  if (cp < 0x80) {
    b[0] = char(cp);
    n = 1;
  } else if (cp < 0x800) {
    b[0] = char(0xC0 | (cp >> 6));
    b[1] = char(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = char(0xE0 | (cp >> 12));
    b[1] = char(0x80 | ((cp >> 6) & 0x3F));
    b[2] = char(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = char(0xF0 | (cp >> 18));
    b[1] = char(0x80 | ((cp >> 12) & 0x3F));
    b[2] = char(0x80 | ((cp >> 6) & 0x3F));
    b[3] = char(0x80 | (cp & 0x3F));
    n = 4;
  }
  appendBytes(std::string_view(b, n));
}

// One character of a number; consumed is false when c is no longer part of
// it (the number then ends before c).
bool JsonScanner::numberChar(unsigned char c, bool& consumed) {
  consumed = true;
  const bool digit = isDigit(c);
  switch (part_) {
    case NumberPart::Minus:
      if (!digit) return false;
      part_ = c == '0' ? NumberPart::Zero : NumberPart::Int;
      break;
    case NumberPart::Zero:
    case NumberPart::Int:
      // A digit after a leading zero is not consumed: 01 ends the number after the 0, and the 1 is
      // judged as what follows a value.
      if (digit && part_ == NumberPart::Int) break;
      if (c == '.') part_ = NumberPart::Dot;
      else if (c == 'e' || c == 'E') part_ = NumberPart::E;
      else consumed = false;
      break;
    case NumberPart::Dot:
      if (!digit) return false;
      part_ = NumberPart::Frac;
      break;
    case NumberPart::Frac:
      if (digit) break;
      if (c == 'e' || c == 'E') part_ = NumberPart::E;
      else consumed = false;
      break;
    case NumberPart::E:
      if (c == '+' || c == '-') {
        part_ = NumberPart::ESign;
        expNegative_ = c == '-';
        break;
      }
      if (!digit) return false;
      part_ = NumberPart::Exp;
      break;
    case NumberPart::ESign:
      if (!digit) return false;
      part_ = NumberPart::Exp;
      break;
    case NumberPart::Exp:
      if (!digit) consumed = false;
      break;
  }
  if (!consumed) return true;
  if (numText_.size() < kMaxNumberBytes) numText_ += char(c);
  else numLong_ = true;
  if (!digit) return true;
  const int d = c - '0';
  if (part_ == NumberPart::Exp) {
    // Capping at each digit keeps the product within int64_t, however long the exponent is.
    exp_ = std::min(exp_ * 10 + d, kExponentCap);
    return true;
  }
  const bool fraction = part_ == NumberPart::Frac;
  // Leading zeros are not stored, but those after the point shift the magnitude: 0.0012 leaves
  // zerosAfterPoint_ at 2 and sigDigits_ at 12.
  if (!sawNonZero_) {
    if (d == 0) {
      if (fraction) ++zerosAfterPoint_;
      return true;
    }
    sawNonZero_ = true;
    leadInFraction_ = fraction;
  }
  if (!fraction) ++intDigits_;
  if (sigDigits_.size() < kSignificantDigits) sigDigits_ += char(c);
  else if (d != 0) sticky_ = true;
  return true;
}

// A number has ended: it must fit a double, as the program's JSON reader
// requires (1e400 does not).
bool JsonScanner::endNumber() {
  // A number made only of zeros fits whatever its exponent, so 0e999 passes.
  if (sawNonZero_) {
    const int64_t e = expNegative_ ? -exp_ : exp_;
    // The decimal exponent of the first non-zero digit: 123.4e5 gives 5 + 3 - 1 = 7, and 0.0012
    // gives 0 - 2 - 1 = -3.
    const int64_t lead = leadInFraction_ ? e - zerosAfterPoint_ - 1 : e + intDigits_ - 1;
    if (lead > kMaxDecimalExponent) return false;
    // Only at 308 do the digits decide: 17e307 becomes 1.7e308 and fits, 18e307 becomes 1.8e308
    // and does not. There is no lower bound, so 1e-400 passes.
    if (lead == kMaxDecimalExponent) {
      std::string t = sigDigits_.substr(0, 1) + "." + sigDigits_.substr(1) + (sticky_ ? "1" : "") + "e308";
      double v = 0;
      const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
      if (r.ec != std::errc() || !std::isfinite(v)) return false;
    }
  }
  return ev_.number(numLong_ ? std::string_view() : std::string_view(numText_), !numLong_);
}

bool JsonScanner::step(unsigned char c) {
  switch (state_) {
    case State::Bom1:
      if (c == 0xEF) {
        state_ = State::Bom2;
        return true;
      }
      state_ = State::Value;
      emptyOk_ = false;
      return step(c);
    case State::Bom2:
      if (c != 0xBB) return false;
      state_ = State::Bom3;
      return true;
    case State::Bom3:
      if (c != 0xBF) return false;
      state_ = State::Value;
      emptyOk_ = false;
      return true;
    case State::Value:
      if (isSpace(c)) return true;
      // emptyOk_ lets [] close but not [1,], and keeps a ] in place of a member's value from
      // popping the object.
      if (c == ']' && emptyOk_) {
        stack_.pop_back();
        return ev_.endArray() && closeValue();
      }
      return beginValue(c);
    case State::Key:
      if (isSpace(c)) return true;
      if (c == '}' && emptyOk_) {
        stack_.pop_back();
        return ev_.endObject() && closeValue();
      }
      return c == '"' && startString(true);
    case State::Colon:
      if (isSpace(c)) return true;
      if (c != ':') return false;
      state_ = State::Value;
      emptyOk_ = false;
      return true;
    case State::AfterValue:
      if (isSpace(c)) return true;
      if (c == ',') {
        state_ = stack_.back() ? State::Value : State::Key;
        emptyOk_ = false;
        return true;
      }
      if (c == ']' || c == '}') {
        // The entry is true for an array, so ] cannot close an object. back() has an element here
        // because closeValue chooses AfterValue only while a container is open.
        if (stack_.back() != (c == ']')) return false;
        stack_.pop_back();
        return (c == ']' ? ev_.endArray() : ev_.endObject()) && closeValue();
      }
      return false;
    case State::End:
      return isSpace(c);
    case State::String:
      if (c == '"') return endString();
      if (c == '\\') {
        state_ = State::Escape;
        return true;
      }
      if (c < 0x20) return false;
      if (c < 0x80) {
        appendBytes(std::string_view(reinterpret_cast<const char*>(&c), 1));
        return true;
      }
      // The lead byte fixes the length and the range of the next byte: no
      // overlong forms, no surrogates, nothing above U+10FFFF.
      utf8Lo_ = 0x80;
      utf8Hi_ = 0xBF;
      if (c >= 0xC2 && c <= 0xDF) utf8Left_ = 1;
      else if (c == 0xE0) utf8Left_ = 2, utf8Lo_ = 0xA0;
      else if (c == 0xED) utf8Left_ = 2, utf8Hi_ = 0x9F;
      else if (c >= 0xE1 && c <= 0xEF) utf8Left_ = 2;
      else if (c == 0xF0) utf8Left_ = 3, utf8Lo_ = 0x90;
      else if (c >= 0xF1 && c <= 0xF3) utf8Left_ = 3;
      else if (c == 0xF4) utf8Left_ = 3, utf8Hi_ = 0x8F;
      else return false;
      pendingLen_ = 0;
      // Held back until the sequence is complete, so appendBytes gets it whole even when it is
      // split between pieces.
      pending_[pendingLen_++] = char(c);
      state_ = State::Utf8;
      return true;
    case State::Utf8:
      if (c < utf8Lo_ || c > utf8Hi_) return false;
      pending_[pendingLen_++] = char(c);
      utf8Lo_ = 0x80;
      utf8Hi_ = 0xBF;
      if (--utf8Left_ == 0) {
        appendBytes(std::string_view(pending_, pendingLen_));
        state_ = State::String;
      }
      return true;
    case State::Escape: {
      char out;
      switch (c) {
        case '"': out = '"'; break;
        case '\\': out = '\\'; break;
        case '/': out = '/'; break;
        case 'b': out = '\b'; break;
        case 'f': out = '\f'; break;
        case 'n': out = '\n'; break;
        case 'r': out = '\r'; break;
        case 't': out = '\t'; break;
        case 'u':
          hex_ = 0;
          hexLeft_ = 4;
          state_ = State::Hex;
          return true;
        default:
          return false;
      }
      appendBytes(std::string_view(&out, 1));
      state_ = State::String;
      return true;
    }
    case State::Hex: {
      const int v = hexDigit(c);
      if (v < 0) return false;
      hex_ = hex_ * 16 + uint32_t(v);
      if (--hexLeft_ > 0) return true;
      // A non-zero high_ means these digits are the second half of a pair: D83D and DE00 give
      // 0x10000 + 0xF400 + 0x200 = 0x1F600.
      if (high_ != 0) {
        if (hex_ < 0xDC00 || hex_ > 0xDFFF) return false;
        appendCodePoint(0x10000 + ((high_ - 0xD800) << 10) + (hex_ - 0xDC00));
        high_ = 0;
        state_ = State::String;
        return true;
      }
      if (hex_ >= 0xDC00 && hex_ <= 0xDFFF) return false;  // a low half alone
      if (hex_ >= 0xD800 && hex_ <= 0xDBFF) {
        high_ = hex_;
        state_ = State::LowSurrogate1;
        return true;
      }
      appendCodePoint(hex_);
      state_ = State::String;
      return true;
    }
    case State::LowSurrogate1:
      if (c != '\\') return false;
      state_ = State::LowSurrogate2;
      return true;
    case State::LowSurrogate2:
      if (c != 'u') return false;
      hex_ = 0;
      hexLeft_ = 4;
      state_ = State::Hex;
      return true;
    case State::Number: {
      bool consumed = false;
      if (!numberChar(c, consumed)) return false;
      if (consumed) return true;
      if (!endNumber() || !closeValue()) return false;
      // c ended the number without belonging to it, so it is handled again in the new state: in
      // [1,2] the comma first ends the 1, then separates the elements. When the scan is done, c is
      // dropped.
      return done_ || step(c);
    }
    case State::Literal:
      if (c != static_cast<unsigned char>(word_[wordAt_])) return false;
      if (++wordAt_ < word_.size()) return true;
      return ev_.literal(word_) && closeValue();
    case State::Failed:
      return false;
  }
  return false;
}

}  // namespace vesk
