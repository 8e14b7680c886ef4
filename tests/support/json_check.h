// json_check.h - a strict check that a text is one JSON value (RFC 8259):
// the grammar of objects, arrays, strings (escapes, no control characters,
// well-formed UTF-8), numbers (no leading zeros, no bare sign or point) and
// the three literals, with blanks around. Header only: the tests and the
// fuzz targets use it alike.
#pragma once

#include <cstddef>
#include <string_view>

namespace json_check {

class Checker {
 public:
  explicit Checker(std::string_view text) : t_(text) {}

  bool document() {
    blanks();
    if (!value(0)) return false;
    blanks();
    return at_ == t_.size();
  }

 private:
  bool more() const { return at_ < t_.size(); }
  char peek() const { return more() ? t_[at_] : '\0'; }
  void blanks() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
  }
  bool literal(std::string_view word) {
    if (t_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  bool digits() {
    const size_t start = at_;
    while (more() && peek() >= '0' && peek() <= '9') ++at_;
    return at_ > start;
  }
  bool number() {
    if (peek() == '-') ++at_;
    if (peek() == '0') {
      ++at_;
    } else if (peek() >= '1' && peek() <= '9') {
      digits();
    } else {
      return false;
    }
    if (peek() == '.') {
      ++at_;
      if (!digits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!digits()) return false;
    }
    return true;
  }
  static bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
  // One UTF-8 sequence of two to four bytes at at_, well formed.
  bool sequence() {
    const unsigned char lead = static_cast<unsigned char>(peek());
    size_t length = 0;
    unsigned long cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, cp = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, cp = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, cp = lead & 0x07;
    else return false;
    if (at_ + length > t_.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char c = static_cast<unsigned char>(t_[at_ + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    at_ += length;
    return true;
  }
  bool string() {
    if (peek() != '"') return false;
    ++at_;
    for (;;) {
      if (!more()) return false;
      const unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++at_;
        const char e = peek();
        if (e == 'u') {
          if (at_ + 5 > t_.size()) return false;
          for (size_t k = 1; k <= 4; ++k) {
            if (!hex(t_[at_ + k])) return false;
          }
          at_ += 5;
        } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
          ++at_;
        } else {
          return false;
        }
      } else if (c >= 0x80) {
        if (!sequence()) return false;
      } else {
        ++at_;
      }
    }
  }
  bool value(int depth) {
    if (depth > 200) return false;
    blanks();
    const char c = peek();
    if (c == '{') {
      ++at_;
      blanks();
      if (peek() == '}') return ++at_, true;
      for (;;) {
        blanks();
        if (!string()) return false;
        blanks();
        if (peek() != ':') return false;
        ++at_;
        if (!value(depth + 1)) return false;
        blanks();
        if (peek() == ',') {
          ++at_;
          continue;
        }
        if (peek() != '}') return false;
        ++at_;
        return true;
      }
    }
    if (c == '[') {
      ++at_;
      blanks();
      if (peek() == ']') return ++at_, true;
      for (;;) {
        if (!value(depth + 1)) return false;
        blanks();
        if (peek() == ',') {
          ++at_;
          continue;
        }
        if (peek() != ']') return false;
        ++at_;
        return true;
      }
    }
    if (c == '"') return string();
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return number();
  }

  std::string_view t_;
  size_t at_ = 0;
};

// True when text is exactly one JSON value, blanks around it allowed.
inline bool isJson(std::string_view text) { return Checker(text).document(); }

}  // namespace json_check
