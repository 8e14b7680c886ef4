// xml_test_support.h - what the XML and request tests share: a recorder of
// the log sink, a recording logger, and a reading of serialised XML that
// compares documents rather than bytes (the two DOM backends lay out their
// output differently).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "logging/abstract_logger.h"
#include "utils/log_sink.h"
#include "veskin/common.h"

namespace xmltest {

// One call as it was received, from either source. The sink recorder fills all the fields; the
// logger leaves module empty, and a level of -1 marks a call that came in through an entry point
// other than the wide log.
struct Record {
  int32_t level;
  std::u16string module;     // "" for a logger record
  std::u16string component;  // the sink's component, the logger's context6
  std::u16string context;    // text4 + text5 of the sink, context5 of the logger
  std::u16string format;
  std::vector<uint32_t> numbers;  // the %d / %x arguments, in order
};

// A null pointer becomes the visible text "(null)", so a test can tell it from an empty string.
// The sink's context joins two such texts: two nulls give "(null)(null)".
inline std::u16string text(const VeskinChar* s) {
  return s == nullptr ? u"(null)" : std::u16string(reinterpret_cast<const char16_t*>(s));
}

// The parser's formats carry only %d and %x; read those arguments back.
inline std::vector<uint32_t> numbersOf(const char16_t* format, va_list args) {
  // The list is taken by value and read to wherever the format ends, so the caller can do nothing
  // more with its own copy than va_end.
  std::vector<uint32_t> numbers;
  for (const char16_t* p = format; *p != 0; ++p) {
    if (*p != u'%') continue;
    ++p;
    // "%%" prints a percent sign and takes no argument, so reading one here would shift all later
    // numbers by one.
    if (*p == u'%') continue;
    while (*p != 0 && std::u16string(u"dixuX").find(*p) == std::u16string::npos) ++p;
    // A format that ends inside a conversion stops here; going round the loop again would step
    // past the terminator.
    if (*p == 0) break;
    // Flags and width were skipped above: for "%08x" the scan passes 0 and 8, stops at x and takes
    // one argument.
    numbers.push_back(va_arg(args, unsigned));
  }
  return numbers;
}

// The sink calls a plain function that has no object to write to, so the records live in a
// function-local static. Since the function is inline, all test files of one program share the
// same vector.
inline std::vector<Record>& sinkRecords() {
  static std::vector<Record> records;
  return records;
}

// Matches the signature that logsink::set() takes. A null format is recorded as "(null)" and
// scanned in that form, so numbersOf() never gets a null pointer from here.
inline int32_t recordSinkReport(int32_t level, const VeskinChar* module, const VeskinChar* component,
                                const VeskinChar* text4, const VeskinChar* text5, const VeskinChar* format, ...) {
  va_list args;
  va_start(args, format);
  const std::u16string f = text(format);
  sinkRecords().push_back({level, text(module), text(component), text(text4) + text(text5), f,
                           numbersOf(f.c_str(), args)});
  // The arguments must be read before this point, which is why numbersOf() runs inside the
  // push_back above.
  va_end(args);
  return 0;
}

// Installs the recorder in the log sink for its lifetime.
class SinkRecorder {
 public:
  // Records of an earlier test are dropped before the sink is installed, so that no report
  // arriving after installation is lost.
  SinkRecorder() {
    sinkRecords().clear();
    logsink::set(&recordSinkReport, nullptr);
  }
  // Only the sink is cleared; the records stay until the next recorder or clear(). Recorders must
  // not overlap, because they share one vector and the first to be destroyed uninstalls the sink
  // for both.
  ~SinkRecorder() { logsink::clear(); }
  // A reference to the shared vector, not a snapshot: a later clear() or a new recorder empties it
  // under the caller.
  const std::vector<Record>& records() const { return sinkRecords(); }
  void clear() { sinkRecords().clear(); }
  std::vector<std::u16string> formats() const {
    std::vector<std::u16string> out;
    for (const Record& r : sinkRecords()) out.push_back(r.format);
    return out;
  }
};

// A logger that keeps what reaches its wide log; any other entry point is
// recorded with level -1, so that a test sees the wrong one used.
class RecordingLogger : public ostrel::AbstractLogger {
 public:
  std::vector<Record> records;

  // Context6 is stored as the component and context5 as the context, the reverse of the parameter
  // order. Neither the contexts nor the format may be null, since they are turned into strings
  // directly.
  void log(ostrel::LogLevel level, const char16_t* context5, const char16_t* context6, const char16_t* format,
           ...) override {
    va_list args;
    va_start(args, format);
    records.push_back({level, u"", context6, context5, format, numbersOf(format, args)});
    va_end(args);
  }
  void logV(ostrel::LogLevel level, const char16_t* context5, const char16_t* context6, const char16_t* format,
            va_list* args) override {
    // The arguments are left unread, so numbers is empty even where the format has conversions.
    records.push_back({level, u"", context6, context5, format, {}});
  }

  void trace(const char*, ...) override { other(); }
  void trace(const char16_t*, ...) override { other(); }
  void debug(const char*, ...) override { other(); }
  void debug(const char16_t*, ...) override { other(); }
  void info(const char*, ...) override { other(); }
  void info(const char16_t*, ...) override { other(); }
  void warn(const char*, const char*, ...) override { other(); }
  void warn(const char16_t*, const char16_t*, ...) override { other(); }
  void error(const char*, const char*, ...) override { other(); }
  void error(const char16_t*, const char16_t*, ...) override { other(); }
  void fatal(const char*, const char*, ...) override { other(); }
  void fatal(const char16_t*, const char16_t*, ...) override { other(); }
  void log(ostrel::LogLevel, const char*, const char*, const char*, ...) override { other(); }
  void logV(ostrel::LogLevel, const char*, const char*, const char*, va_list*) override { other(); }
  void traceComponent(const char*, const char*, ...) override { other(); }
  void traceComponent(const char16_t*, const char16_t*, ...) override { other(); }
  void debugComponent(const char*, const char*, ...) override { other(); }
  void debugComponent(const char16_t*, const char16_t*, ...) override { other(); }
  void infoComponent(const char*, const char*, ...) override { other(); }
  void infoComponent(const char16_t*, const char16_t*, ...) override { other(); }
  void warnComponent(const char*, const char*, const char*, ...) override { other(); }
  void warnComponent(const char16_t*, const char16_t*, const char16_t*, ...) override { other(); }
  void errorComponent(const char*, const char*, const char*, ...) override { other(); }
  void errorComponent(const char16_t*, const char16_t*, const char16_t*, ...) override { other(); }
  void fatalComponent(const char*, const char*, const char*, ...) override { other(); }
  void fatalComponent(const char16_t*, const char16_t*, const char16_t*, ...) override { other(); }

 private:
  // The level and texts given by the caller are dropped; a comparison with the expected records
  // then fails on the level and the format.
  void other() { records.push_back({-1, u"", u"", u"", u"(other entry point)", {}}); }
};

// ---- Documents ------------------------------------------------------------
//
// canonical() reads serialised XML on its own (no DOM backend involved) and
// writes the tree in one line: name(attr="v",...){children}, text in quotes.
// Whitespace-only text, comments, PIs and the declaration are left out;
// entity and character references are decoded, line ends in text
// normalised. Anything it cannot read (including a DOCTYPE) gives
// "<unreadable>".

class CanonicalReader {
 public:
  // Keeps a reference, so the string must outlive the reader. The position is never reset, so one
  // reader serves one read().
  explicit CanonicalReader(const std::u16string& xml) : s_(xml) {}

  // Accepts exactly one root element with nothing but misc() content around it. What element()
  // wrote before a failure is thrown away, so a caller never sees half a tree.
  std::u16string read() {
    // A leading byte order mark is not part of the document and is stepped over.
    if (!s_.empty() && s_[0] == 0xFEFF) ++i_;
    std::u16string out;
    if (!misc() || !element(out) || !misc() || i_ != s_.size()) return u"<unreadable>";
    return out;
  }

 private:
  // At the end of the input the comparison is with an empty rest and gives false, so callers need
  // no bounds check. A position beyond the end would make compare() throw.
  bool at(const char16_t* t) const { return s_.compare(i_, std::char_traits<char16_t>::length(t), t) == 0; }
  // Moves to just after the next occurrence of t; when there is none, the position stays and the
  // construct counts as unterminated.
  bool skipPast(const char16_t* t) {
    size_t end = s_.find(t, i_);
    if (end == std::u16string::npos) return false;
    i_ = end + std::char_traits<char16_t>::length(t);
    return true;
  }
  static bool space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
  void spaces() {
    while (i_ < s_.size() && space(s_[i_])) ++i_;
  }
  // Whitespace, comments and PIs outside the root.
  bool misc() {
    for (;;) {
      spaces();
      if (at(u"<?")) {
        if (!skipPast(u"?>")) return false;
      } else if (at(u"<!--")) {
        if (!skipPast(u"-->")) return false;
      } else {
        // Comments were taken above, so "<!" here can only open a declaration such as a DOCTYPE,
        // which is refused. Anything else is left for the caller to judge.
        return !at(u"<!");
      }
    }
  }
  // Takes everything up to a delimiter without checking the characters, and may return an empty
  // string, which callers reject. A prefix stays part of the name: "p:a" and "q:a" differ even if
  // both prefixes are bound to one namespace.
  std::u16string name() {
    size_t start = i_;
    while (i_ < s_.size() && !space(s_[i_]) && s_[i_] != u'>' && s_[i_] != u'/' && s_[i_] != u'=' &&
           s_[i_] != u'<')
      ++i_;
    return s_.substr(start, i_ - start);
  }
  // Expects the position on the '&' and leaves it after the ';'. The decoded character is appended
  // to out, which is either an attribute value or pending text.
  bool reference(std::u16string& out) {
    size_t end = s_.find(u';', i_);
    if (end == std::u16string::npos) return false;
    std::u16string ref = s_.substr(i_ + 1, end - i_ - 1);
    i_ = end + 1;
    static const std::pair<const char16_t*, char16_t> named[] = {
        {u"lt", u'<'}, {u"gt", u'>'}, {u"amp", u'&'}, {u"quot", u'"'}, {u"apos", u'\''}};
    for (const auto& n : named) {
      if (ref == n.first) {
        out += n.second;
        return true;
      }
    }
    // Other named entities would need a DTD, so they make the document unreadable. The size test
    // also protects the look at ref[1] below.
    if (ref.size() < 2 || ref[0] != u'#') return false;
    uint32_t cp = 0;
    const bool hex = ref[1] == u'x';
    for (size_t k = hex ? 2 : 1; k < ref.size(); ++k) {
      char16_t c = ref[k];
      // Letters count as digits only in the hexadecimal form, so "&#1A;" fails while "&#x1A;" is
      // read.
      int digit = c >= u'0' && c <= u'9' ? c - u'0' : hex && c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                    : hex && c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
      if (digit < 0) return false;
      cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    }
    if (cp >= 0x10000) {
      // Code points above the 16-bit range become a surrogate pair. For "&#x1F600;" the offset is
      // 0xF600: its upper bits 0x3D give 0xD83D, its lower ten bits 0x200 give 0xDE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    return true;
  }
  // Stops on the '>' or '/' that ends the tag without consuming it, so that element() can tell an
  // empty tag from an open one.
  bool attributes(std::vector<std::u16string>& attrs) {
    for (;;) {
      spaces();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == u'>' || s_[i_] == u'/') return true;
      std::u16string n = name();
      spaces();
      if (n.empty() || !at(u"=")) return false;
      ++i_;
      spaces();
      if (i_ >= s_.size() || (s_[i_] != u'"' && s_[i_] != u'\'')) return false;
      // Only the same kind of quote closes the value, so the other kind may occur inside it. The
      // output uses double quotes in either case, which makes a='1' and a="1" equal.
      const char16_t quote = s_[i_++];
      std::u16string value;
      while (i_ < s_.size() && s_[i_] != quote) {
        if (s_[i_] == u'&') {
          if (!reference(value)) return false;
        } else {
          value += s_[i_++];
        }
      }
      // The loop ended on the closing quote or at the end of the input; this one step consumes the
      // quote or reports the missing one.
      if (i_++ >= s_.size()) return false;
      attrs.push_back(n + u"=\"" + value + u"\"");
    }
  }
  // Text with at least one visible character is written whole, outer spaces included: " a " stays
  // " a ", while the line break and indent between two tags vanish. Pending is emptied in both
  // cases.
  static void flushText(std::u16string& pending, std::u16string& out) {
    if (std::any_of(pending.begin(), pending.end(), [](char16_t c) { return !space(c); }))
      out += u"\"" + pending + u"\"";
    pending.clear();
  }
  // Reads one element and, by recursion, its children. For <a y='2' x="1"><b/>hi</a> it appends
  // a(x="1",y="2"){b{}"hi"}.
  bool element(std::u16string& out) {
    if (!at(u"<")) return false;
    ++i_;
    std::u16string n = name();
    if (n.empty()) return false;
    std::vector<std::u16string> attrs;
    if (!attributes(attrs)) return false;
    // Attribute order carries no meaning in XML, so sorting keeps it from causing a difference.
    std::sort(attrs.begin(), attrs.end());
    out += n;
    if (!attrs.empty()) {
      out += u"(";
      for (size_t k = 0; k < attrs.size(); ++k) out += (k ? u"," : u"") + attrs[k];
      out += u")";
    }
    out += u"{";
    // An empty tag ends here with the same "{}" that a start and end tag with nothing between them
    // produce.
    if (at(u"/>")) {
      i_ += 2;
      out += u"}";
      return true;
    }
    ++i_;  // '>'
    std::u16string pending;
    for (;;) {
      if (i_ >= s_.size()) return false;
      if (at(u"</")) {
        i_ += 2;
        // The end tag must repeat the name exactly, otherwise the nesting is broken and the
        // document unreadable.
        if (name() != n) return false;
        spaces();
        if (!at(u">")) return false;
        ++i_;
        flushText(pending, out);
        out += u"}";
        return true;
      }
      // The longer openings must be tested before the bare "<", which would take them for a child
      // element. Comments, PIs and CDATA do not flush the pending text, so a<!-- x -->b gives the
      // single text "ab".
      if (at(u"<!--")) {
        if (!skipPast(u"-->")) return false;
      } else if (at(u"<![CDATA[")) {
        size_t start = i_ + 9;
        if (!skipPast(u"]]>")) return false;
        // 9 and 3 are the lengths of the opening and closing marks. With <![CDATA[x]]> at position
        // 0, start is 9 and the position is now 13, which leaves one character. References inside
        // are not decoded.
        pending += s_.substr(start, i_ - 3 - start);
      } else if (at(u"<?")) {
        if (!skipPast(u"?>")) return false;
      } else if (at(u"<")) {
        // The text before a child is written first, to keep mixed content in document order.
        flushText(pending, out);
        if (!element(out)) return false;
      } else if (s_[i_] == u'&') {
        // A decoded character skips the line end handling below, so "&#13;" stays a CR while a
        // literal CR becomes LF.
        if (!reference(pending)) return false;
      } else if (s_[i_] == u'\r') {
        // Line ends read as XML reads them: CR LF and a lone CR are one LF
        // (MSXML writes every LF of a text as CR LF).
        pending += u'\n';
        if (++i_ < s_.size() && s_[i_] == u'\n') ++i_;
      } else {
        pending += s_[i_++];
      }
    }
  }

  const std::u16string& s_;
  // Index of the next unread character.
  size_t i_ = 0;
};

// Returns a string for direct comparison. Unreadable input gives the same marker each time, so two
// unreadable documents compare equal.
inline std::string canonical(const std::u16string& xml) {
  std::u16string tree = CanonicalReader(xml).read();
  std::string out;  // UTF-8, for readable failure messages
  for (size_t k = 0; k < tree.size(); ++k) {
    uint32_t c = tree[k];
    // A surrogate pair is joined and its second half consumed: 0xD83D 0xDE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600, written below as the four bytes F0 9F 98 80.
    if (c >= 0xD800 && c < 0xDC00 && k + 1 < tree.size()) c = 0x10000 + ((c - 0xD800) << 10) + (tree[++k] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace xmltest
