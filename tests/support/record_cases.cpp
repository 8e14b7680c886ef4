/*
 * Builds two tables of format calls, one for wide and one for narrow formats, each case pairing a
 * format with the text the formatter must make of it. The add functions set a group name and
 * append cases; each case stores its arguments in a closure that later replays the call through a
 * writer's variadic write, which hands them on to the virtual writeV. A table is built on the
 * first request and kept for the rest of the run. Because the closures hold bare pointers, the
 * texts behind them must be literals, statics or strings stored by keep and keepNarrow. The group
 * functions at the end depend on the cases of a group standing next to each other.
 */
#include "support/record_cases.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

#include "logging/log_record.h"

namespace record_cases {

// The arguments pass through C varargs, so nothing checks them against the format: a case must
// supply the exact type its conversion reads. Small types are promoted, which is why 'A' arrives
// as an int.
void RecordWriter::write(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  writeV(format, args);
  va_end(args);
}

void NarrowRecordWriter::write(const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeV(format, args);
  va_end(args);
}

namespace {

// Texts that the arguments point at live here for the whole run, at
// addresses that never move.
const char16_t* keep(std::u16string text) {
  // A deque leaves its elements in place when it grows at the end. A vector would move the
  // strings, and short ones hold their characters inside the object, so pointers handed out
  // earlier would dangle.
  static std::deque<std::u16string> store;
  store.push_back(std::move(text));
  return store.back().c_str();
}

std::u16string ascii(const std::string& text) {
  std::u16string out;
  // The step through unsigned char keeps a byte above 0x7F from being sign-extended where char is
  // signed: 0xE9 becomes 0x00E9, not 0xFFE9.
  for (char c : text) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

std::u16string repeat(char16_t unit, size_t count) { return std::u16string(count, unit); }

// count units cycling through a run of letters and digits.
std::u16string plainText(size_t count) {
  // The run has 61 units and leaves out the capital J. With no '<' and no line feed either, plain
  // text holds none of the units that the told cases in addStrings plant on purpose.
  static const std::u16string_view letters = u"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIKLMNOPQRSTUVWXYZ";
  std::u16string out;
  for (size_t i = 0; i < count; ++i) out += letters[i % letters.size()];
  return out;
}

// A pointer printed as "%p" prints it: every hex digit of a pointer, upper case.
std::u16string pointerText(uintptr_t value) {
  std::u16string out;
  // Starts at the top four bits, so leading zeros are kept. With 8-byte pointers shift runs from
  // 60 down to 0, and 0x12AB gives 00000000000012AB.
  for (int shift = static_cast<int>(sizeof(void*) * 8) - 4; shift >= 0; shift -= 4) {
    out += u"0123456789ABCDEF"[(value >> shift) & 15];
  }
  return out;
}

// Collects cases under the current group. Its add takes the arguments by value, so arrays decay to
// pointers and only the pointer is kept.
class Table {
 public:
  template <typename... Args>
  void add(std::string name, std::u16string format, std::u16string text, Args... args) {
    // The group name is copied now, so it must be set before the first add of a group. The call
    // gets its format as a parameter when it runs, so a caller passes the case's own format back
    // in.
    cases.push_back({group, std::move(name), std::move(format), std::move(text),
                     [args...](RecordWriter& writer, const char16_t* f) { writer.write(f, args...); }});
  }
  std::string group;
  std::vector<MessageCase> cases;
};

// Expected texts are written by hand where the result is the same on every platform, and built
// with std::to_string where the width of long, size_t or ptrdiff_t decides it.
void addIntegers(Table& t) {
  t.group = "integers";
  t.add("d_zero", u"%d", u"0", 0);
  t.add("d_negative", u"%d", u"-42", -42);
  t.add("d_int_min", u"%d", u"-2147483648", INT_MIN);
  t.add("d_int_max", u"%d", u"2147483647", INT_MAX);
  t.add("d_ten_digits", u"%d", u"1234567890", 1234567890);
  t.add("i_negative", u"%i", u"-7", -7);
  t.add("u_max", u"%u", u"4294967295", UINT_MAX);
  t.add("u_zero", u"%u", u"0", 0u);
  t.add("x_lower", u"%x", u"deadbeef", 0xDEADBEEFu);
  t.add("X_upper", u"%X", u"DEADBEEF", 0xDEADBEEFu);
  t.add("x_zero", u"%x", u"0", 0u);
  t.add("o_octal", u"%o", u"777", 511u);
  t.add("three_in_text", u"a=%d b=%u c=%x.", u"a=-1 b=2 c=ff.", -1, 2u, 255u);
  t.add("adjacent", u"%d%d%d", u"1-23", 1, -2, 3);
  // Widths, precisions and flags.
  t.add("width", u"[%5d]", u"[   42]", 42);
  t.add("width_short", u"[%1d]", u"[-42]", -42);
  t.add("left", u"[%-5d]", u"[42   ]", 42);
  t.add("zero_pad", u"[%05d]", u"[00042]", 42);
  t.add("zero_pad_negative", u"[%05d]", u"[-0042]", -42);
  t.add("plus", u"%+d %+d", u"+42 -42", 42, -42);
  t.add("space", u"[% d][% d]", u"[ 42][-42]", 42, -42);
  t.add("plus_beats_space", u"%+ d", u"+42", 42);
  // Plus and space act on signed conversions only, so an unsigned 5 gets neither a sign nor a
  // blank.
  t.add("space_on_unsigned", u"[% u][%+u]", u"[5][5]", 5u, 5u);
  t.add("precision", u"[%.3d]", u"[007]", 7);
  // A zero printed with precision zero has no digits at all, which leaves the brackets empty.
  t.add("precision_zero_of_zero", u"[%.0d]", u"[]", 0);
  // Once a precision is given the zero flag is ignored: 7 becomes 007 through the precision, and
  // the other five places of the width are blanks.
  t.add("precision_beats_zero", u"[%08.3d]", u"[     007]", 7);
  t.add("left_beats_zero", u"[%-08d]", u"[7       ]", 7);
  // The prefix is added to nonzero values only, so the last argument prints as a bare 0.
  t.add("alt_hex", u"%#x %#X %#x", u"0xff 0XFF 0", 255u, 255u, 0u);
  // For octal the alternate form makes the first digit a zero: 8 is 10 in octal and prints as 010.
  // It also brings back the single 0 that precision zero would otherwise drop.
  t.add("alt_octal", u"%#o %#.0o", u"010 0", 8u, 0u);
  // The prefix counts towards the width, so 0x takes two of the eight places and six digits
  // remain: 0000ff.
  t.add("alt_hex_width", u"[%#08x]", u"[0x0000ff]", 255u);
  t.add("star_width", u"[%*d]", u"[    42]", 6, 42);
  // A negative width from an argument means the left flag plus its absolute value, here 6.
  t.add("star_width_negative", u"[%*d]", u"[42    ]", -6, 42);
  t.add("star_left", u"[%-*d]", u"[42    ]", 6, 42);
  t.add("star_precision", u"[%.*d]", u"[0042]", 4, 42);
  // A negative precision from an argument counts as none given, so 42 is not padded.
  t.add("star_precision_negative", u"[%.*d]", u"[42]", -1, 42);
  // Stars take their arguments in the order width, precision, value: 4 digits make 00ff, then
  // blanks fill up to 7 places.
  t.add("star_both", u"[%*.*x]", u"[   00ff]", 7, 4, 255u);
  t.add("wide_width", u"%40d", repeat(u' ', 38) + u"42", 42);
  // Length modifiers.
  t.add("hh_signed", u"%hhd", u"44", 300);
  t.add("hh_unsigned", u"%hhu", u"255", -1);
  // Only the low 16 bits count: 70000 - 65536 = 4464.
  t.add("h_signed", u"%hd", u"4464", 70000);
  t.add("h_unsigned", u"%hu %hx", u"65535 ffff", -1, -1);
  t.add("l_min", u"%ld", ascii(std::to_string(LONG_MIN)), LONG_MIN);
  t.add("l_unsigned", u"%lu", ascii(std::to_string(ULONG_MAX)), ULONG_MAX);
  t.add("ll_min", u"%lld", u"-9223372036854775808", LLONG_MIN);
  t.add("ll_max_unsigned", u"%llu %llx", u"18446744073709551615 ffffffffffffffff", ULLONG_MAX, ULLONG_MAX);
  t.add("ll_ten_digits", u"%lld", u"-1234567890123", -1234567890123LL);
  t.add("I64", u"%I64d %I64u", u"-9223372036854775807 18446744073709551614", -LLONG_MAX, ULLONG_MAX - 1);
  t.add("I32", u"%I32d %I32x", u"-5 fffffffb", static_cast<int32_t>(-5), static_cast<int32_t>(-5));
  t.add("I_pointer_sized", u"%Id %Iu", ascii(std::to_string(PTRDIFF_MIN) + " " + std::to_string(SIZE_MAX)),
        PTRDIFF_MIN, SIZE_MAX);
  t.add("z", u"%zu %zd", ascii(std::to_string(SIZE_MAX)) + u" -3", SIZE_MAX, static_cast<ptrdiff_t>(-3));
  t.add("j", u"%jd %ju", u"-9223372036854775808 18446744073709551615", INTMAX_MIN, UINTMAX_MAX);
  t.add("t", u"%td", u"-5", static_cast<ptrdiff_t>(-5));
  // The sign is part of the width: one plus, six zeros and thirteen digits make 20 places.
  t.add("ll_width_flags", u"[%+020lld]", u"[+0000001234567890123]", 1234567890123LL);
  // The precision counts digits only. Seven zeros and thirteen digits make 20, the minus makes 21,
  // and three blanks on the right fill the width of 24.
  t.add("ll_left_precision", u"[%-24.20lld]", u"[-00000001234567890123   ]", -1234567890123LL);
  // Not integers, but in many formats next to them.
  t.add("pointer", u"%p", pointerText(0x12AB), reinterpret_cast<void*>(static_cast<uintptr_t>(0x12AB)));
  t.add("fixed", u"%.2f|%5.1f", u"3.14|  2.5", 3.14159, 2.5);
  t.add("general", u"%g %e", u"0.5 1.000000e+03", 0.5, 1000.0);
  // Static because the closure keeps its address and runs after this function has returned.
  static int untouched = 17;
  t.add("count_not_written", u"a%nb", u"ab", &untouched);
}

void addDirectives(Table& t) {
  t.group = "directives";
  t.add("percent", u"100%%", u"100%");
  t.add("percent_between", u"%d%%%s", u"5%x", 5, u"x");
  // The positional form is copied as text and consumes no argument, so 5 is still there for the %d
  // that follows. The same holds for the unknown %y in the next case.
  t.add("positional_as_text", u"%1$d and %d", u"%1$d and 5", 5);
  t.add("unknown_as_text", u"%y %d", u"%y 3", 3);
  t.add("lone_percent_at_end", u"end %", u"end %");
  t.add("spec_cut_short", u"end %-08", u"end %-08");
  t.add("no_conversion", u"plain text only", u"plain text only");
  t.add("length_at_end", u"a %l", u"a %l");
  t.add("length_cut_short", u"%I6d %I3x", u"%I6d %I3x");
  t.add("three_h", u"%hhhd", u"%hhhd");
  // A dot without digits means precision zero, so both strings print as nothing.
  t.add("precision_of_nothing", u"[%.0s][%.s]", u"[][]", u"abc", u"abc");
  t.add("empty_format", u"", u"");
}

void addCharacters(Table& t) {
  t.group = "characters";
  t.add("c", u"%c", u"A", 'A');
  t.add("c_width", u"[%5c][%-3c]", u"[    A][B  ]", 'A', 'B');
  // A value above 0xFFFF is written as a surrogate pair: 0x1F600 becomes the units D83D DE00.
  t.add("c_pair", u"%c", u"\U0001F600", 0x1F600);
  t.add("c_lone_surrogate", u"%c", u"\xDC00", 0xDC00);
  t.add("lc_wc", u"%lc%wc", u"\u00E9\u20AC", 0xE9, 0x20AC);
  t.add("hc_C", u"%hc%C", u"zy", 'z', 'y');
  // The h length makes the argument a narrow byte. 0xE9 alone is not complete UTF-8, so it becomes
  // U+FFFD, while the %lc case above takes the same number as a character.
  t.add("hc_high_byte", u"%hc", u"\uFFFD", 0xE9);
  // A zero character ends the whole message, not just its own conversion: the literal text after
  // it is dropped, and in the next case a later argument as well.
  t.add("c_zero_ends", u"ab%cde", u"ab", 0);
  t.add("c_zero_after_text", u"%s%c%s", u"left", u"left", 0, u"right");
}

void addStrings(Table& t) {
  t.group = "strings";
  t.add("s_empty", u"[%s]", u"[]", u"");
  t.add("s_null", u"[%s]", u"[(null)]", static_cast<const char16_t*>(nullptr));
  // The precision applies to the text printed for a null pointer too, so three units of it remain.
  t.add("s_null_precision", u"[%.3s]", u"[(nu]", static_cast<const char16_t*>(nullptr));
  t.add("ls_ws", u"%ls-%ws", u"one-two", u"one", u"two");
  t.add("hs_utf8", u"%hs", u"caf\u00E9 \U0001F600", "caf\xC3\xA9 \xF0\x9F\x98\x80");
  t.add("S_utf8", u"%S", u"n\u00E4", "n\xC3\xA4");
  t.add("hs_null", u"%hs", u"(null)", static_cast<const char*>(nullptr));
  // The literal is split in two because a hex escape takes every hex digit that follows, and b is
  // one.
  t.add("hs_malformed", u"%hs", u"a\uFFFDb", "a\xFF" "b");
  // The character needs two units, and after the a only one of the two allowed is left, so it is
  // dropped whole. For a wide argument, s_precision_in_pair expects the opposite: the pair is cut
  // and its first half printed.
  t.add("hs_precision_keeps_pair_whole", u"[%.2hs]", u"[a]", "a\xF0\x9F\x98\x80");
  t.add("s_width", u"[%10s]", u"[       abc]", u"abc");
  t.add("s_left", u"[%-10s]", u"[abc       ]", u"abc");
  t.add("s_precision", u"[%.2s]", u"[ab]", u"abcdef");
  t.add("s_star", u"[%*.*s]", u"[     abc]", 8, 3, u"abcdef");
  t.add("s_star_negative_width", u"[%*s]", u"[ab  ]", -4, u"ab");
  t.add("s_pair", u"%s", u"\U0001F600x", u"\U0001F600x");
  t.add("s_precision_in_pair", u"[%.1s]", u"[\xD83D]", u"\U0001F600");
  t.add("s_lone_high", u"%s", u"\xD800x", u"\xD800x");
  t.add("s_lone_low", u"%s", u"x\xDC00", u"x\xDC00");
  t.add("s_high_at_end", u"%s|", u"x\xDBFF|", u"x\xDBFF");
  t.add("mixed", u"%s=%d (%s) %u%%", u"key=-3 () 4%", u"key", -3, u"", 4u);
  // Every length up to 70 units, the argument at an odd address for the
  // plain texts; a unit that the record step must look at (markup, a
  // token's 'J', a line feed) as the last one of the others.
  static const char16_t kTells[] = {u'<', u'J', u'\n'};
  for (size_t n = 0; n <= 70; ++n) {
    const std::u16string plain = plainText(n);
    // The pointer skips the underscore and so starts one unit into the stored string. For n = 0 it
    // points at the terminator, an empty argument.
    t.add("s_plain_" + std::to_string(n), u"%s", plain, keep(u"_" + plain) + 1);
    t.add("literal_" + std::to_string(n), plain + u"%d", plain + u"9", 9);
    // With n = 0 there is no last unit to replace, and n - 1 below would wrap round to a huge
    // count.
    if (n == 0) continue;
    // The three units take turns with the length: n = 1 ends in J, 2 in a line feed, 3 in '<'.
    const char16_t tell = kTells[n % 3];
    const std::u16string told = plainText(n - 1) + tell;
    t.add("s_told_" + std::to_string(n), u"[%s]", u"[" + told + u"]", keep(told));
  }
}

// The expected texts show the values in clear, because they are what the formatter makes before a
// record masks anything. The cases vary where a tag is cut between the format and its arguments,
// so that looking at the format alone, or at one argument alone, does not show the whole tag.
void addMarkup(Table& t) {
  t.group = "markup";
  size_t k = 0;
  for (std::u16string_view keyView : ostrel::kMaskedKeys) {
    const std::u16string key(keyView);
    const std::string tag = std::to_string(k++);
    // An eight-unit key splits into 4 and 4, a nine-unit key into 4 and 5; half and rest together
    // always give the key again.
    const std::u16string half = key.substr(0, key.size() / 2);
    const std::u16string rest = key.substr(key.size() / 2);
    t.add("mask_literal_" + tag, u"a <" + key + u">s3cr3t</" + key + u"> b", u"a <" + key + u">s3cr3t</" + key + u"> b");
    t.add("mask_value_arg_" + tag, u"<" + key + u">%s</" + key + u">", u"<" + key + u">hunter2</" + key + u">",
          u"hunter2");
    // The name of the opening tag split between the format and an argument.
    t.add("mask_split_open_" + tag, u"x <" + half + u"%s</" + key + u">", u"x <" + key + u">v4l</" + key + u">",
          keep(rest + u">v4l"));
    // The name cut in two by a conversion that adds nothing ("<pass%sword>").
    t.add("mask_split_by_empty_" + tag, u"<" + half + u"%s" + rest + u">e</" + half + u"%s" + rest + u">",
          u"<" + key + u">e</" + key + u">", u"", u"");
    // The closing tag in the argument.
    t.add("mask_split_close_" + tag, u"<" + key + u">%d%s", u"<" + key + u">12</" + key + u">z", 12,
          keep(u"</" + key + u">z"));
    std::u16string upper = key;
    // Changes only a to z, by the fixed distance of 32 to the capitals; other units stay as they
    // are.
    for (char16_t& c : upper) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    t.add("mask_upper_" + tag, u"<%s>p</%s>", u"<" + upper + u">p</" + upper + u">", keep(upper), keep(upper));
    t.add("mask_unclosed_" + tag, u"<" + key + u">%s", u"<" + key + u">open to the end", u"open to the end");
  }
  t.add("mask_attribute", u"<password type=\"%s\">pw</password>", u"<password type=\"plain\">pw</password>",
        u"plain");
  t.add("mask_self_closing", u"<password/>%s", u"<password/>x", u"x");
  t.add("mask_case", u"<PassWord>%s</PASSWORD>", u"<PassWord>x</PASSWORD>", u"x");
  t.add("mask_nested", u"<user><user>%s</user>b</user>c", u"<user><user>a</user>b</user>c", u"a");
  t.add("mask_two_keys", u"<user>%s</user><password>%s</password>", u"<user>u</user><password>p</password>", u"u",
        u"p");
  t.add("mask_no_key", u"<%s>v</%s>", u"<other>v</other>", u"other", u"other");
  t.add("markup_only_open", u"a < b %d", u"a < b 1", 1);
}

void addTokens(Table& t) {
  t.group = "tokens";
  t.add("token_literal", u"Bearer eyJhbGciOi.eyJzdWIi.sig", u"Bearer eyJhbGciOi.eyJzdWIi.sig");
  t.add("token_split", u"Bearer eyJhb%s", u"Bearer eyJhbGc.eyJzdWIi", u"Gc.eyJzdWIi");
  // Both conversions fall inside the pattern: the first supplies the a, while the second adds
  // nothing and merely parts e from yJ in the format. The message still reads eyJa.eyJ.
  t.add("token_split_in_marker", u"eyJ%s.e%syJ", u"eyJa.eyJ", u"a", u"");
  t.add("token_second_in_arg", u"id %s", u"id eyJa.eyJb", u"eyJa.eyJb");
  t.add("token_one_part", u"eyJhbGciOi only", u"eyJhbGciOi only");
  t.add("token_no_dot", u"eyJa eyJb", u"eyJa eyJb");
  t.add("J_not_token", u"Just %s", u"Just J", u"J");
}

// The stamp has the form that a record's own line begins with. Cases put it after a line feed,
// split it over format and argument, shorten it, or place it at the very start; the expected text
// has no indent, since that is added after formatting.
void addLineFeeds(Table& t) {
  t.group = "line_feeds";
  const std::u16string stamp = u"12/18/26 09:05:07:042";
  t.add("line_feed_plain", u"one\ntwo %d", u"one\ntwo 2", 2);
  t.add("line_feed_forged", u"one\n" + stamp + u" | [INFO] | forged", u"one\n" + stamp + u" | [INFO] | forged");
  t.add("line_feed_forged_split", u"one\n12/18/%s", u"one\n" + stamp + u" | x", u"26 09:05:07:042 | x");
  t.add("line_feed_forged_in_arg", u"one%s", u"one\n" + stamp + u"\n" + stamp, keep(u"\n" + stamp + u"\n" + stamp));
  t.add("line_feed_short_stamp", u"one\n12/18/26 09:05", u"one\n12/18/26 09:05");
  t.add("line_feed_crlf", u"one\r\n%s", u"one\r\n" + stamp, keep(stamp));
  t.add("line_feed_first_line_only", u"%s tail", stamp + u" tail", keep(stamp));
  t.add("carriage_return_alone", u"a\r" + stamp, u"a\r" + stamp);
}

// Lengths are counted from kMessageKept, the units a record keeps, and kMessageFormatLimit, the
// bound on a formatted message. Expected texts run past the first, because the cut comes after
// formatting, but stop at the second.
void addLong(Table& t) {
  t.group = "long_messages";
  const size_t kept = ostrel::kMessageKept;
  for (size_t n : {kept - 1, kept, kept + 1, kept + 2, kept + 3}) {
    const std::u16string text = plainText(n);
    t.add("long_arg_" + std::to_string(n), u"%s", text, keep(text));
    t.add("long_literal_" + std::to_string(n), text, text);
    // The number of units becomes the width in the format, so one short argument makes a long
    // message: n - 1 blanks and a 7.
    t.add("long_width_" + std::to_string(n), u"%" + ascii(std::to_string(n)) + u"d", repeat(u' ', n - 1) + u"7", 7);
  }
  // A surrogate pair at every place around the cut.
  for (size_t n : {kept - 3, kept - 2, kept - 1, kept, kept + 1}) {
    // The pair starts at index n. With n = kept - 1 its first half is the last unit inside the cut
    // and its second half the first one outside.
    const std::u16string text = repeat(u'a', n) + u"\U0001F600z";
    t.add("long_pair_at_" + std::to_string(n), u"%s", text, keep(text));
  }
  t.add("long_high_last_kept", u"%s", repeat(u'a', kept - 1) + u"\xD800", keep(repeat(u'a', kept - 1) + u"\xD800"));
  // The width is written out in the format while the text is counted from kept, so the two agree
  // only when kept is 4094: 4092 zeros and 42.
  t.add("long_zero_pad", u"%04094d", repeat(u'0', kept - 2) + u"42", 42);
  // Past the bound of a formatted message.
  const std::u16string huge = plainText(70000);
  t.add("huge_arg", u"%s", huge.substr(0, ostrel::kMessageFormatLimit), keep(huge));
  // The blanks alone fill the bound, so the digit at the end of the 70000 places never appears.
  t.add("huge_width", u"%70000d", repeat(u' ', ostrel::kMessageFormatLimit), 1);
  t.add("huge_star_width", u"%*s|", repeat(u' ', ostrel::kMessageFormatLimit), 100000, u"x");
  // A value whose closing tag lies beyond the cut, and beyond the bound.
  const std::u16string value = repeat(u'v', 5000);
  t.add("long_masked_beyond_cut", u"<password>%s</password>end", u"<password>" + value + u"</password>end",
        keep(value));
  // The opening tag takes 10 of the 65536 units and the value the other 65526, so no closing tag
  // is left in the formatted text.
  t.add("huge_masked_beyond_bound", u"<password>%s</password>", (u"<password>" + huge).substr(0, 65536),
        keep(huge));
  // A mask that makes the text longer than a record keeps.
  const std::u16string filler = repeat(u'f', kept - 22);
  // The tagged part is 10 + 1 + 11 = 22 units, so with the filler the message is exactly kept
  // units long, and any growth pushes its end over the cut.
  t.add("long_grown_by_mask", u"<password>a</password>%s", u"<password>a</password>" + filler, keep(filler));
  // A token straddling the cut: only the kept part counts ...
  const std::u16string before = repeat(u'a', kept - 6);
  // The first six units, eyJa.e, fall inside the cut and yJb outside it. In the next case the text
  // before is three units shorter, so all nine fit exactly.
  t.add("long_token_beyond_cut", u"%seyJa.eyJb", before + u"eyJa.eyJb", keep(before));
  const std::u16string nearer = repeat(u'a', kept - 9);
  t.add("long_token_inside_cut", u"%seyJa.eyJb", nearer + u"eyJa.eyJb", keep(nearer));
  // ... and a mask may bring one from beyond the cut into the record.
  t.add("long_token_moved_in_by_mask", u"<password>%s</password>eyJa.eyJb", u"<password>" + value +
        u"</password>eyJa.eyJb", keep(value));
  // A record-like line whose indent pushes the end past the cut.
  const std::u16string lead = repeat(u'l', kept - 22);
  // The line feed and the 21 units of the stamp make 22, so the message fills the kept length
  // exactly before any indent is added.
  t.add("long_indent_at_cut", u"%s\n12/18/26 09:05:07:042", lead + u"\n12/18/26 09:05:07:042", keep(lead));
}

// ---- Narrow formats ----------------------------------------------------------

const char* keepNarrow(std::string text) {
  static std::deque<std::string> store;
  store.push_back(std::move(text));
  return store.back().c_str();
}

// The narrow twin of Table: formats are bytes, while expected texts stay wide because they are
// compared after widening. Narrow arguments must outlive the table just the same.
class NarrowTable {
 public:
  template <typename... Args>
  void add(std::string name, std::string format, std::u16string text, Args... args) {
    cases.push_back({group, std::move(name), std::move(format), std::move(text),
                     [args...](NarrowRecordWriter& writer, const char* f) { writer.write(f, args...); }});
  }
  std::string group;
  std::vector<NarrowCase> cases;
};

void addNarrow(NarrowTable& t) {
  t.group = "narrow";
  t.add("d", "%d|%i|%u|%x|%X|%o", u"-2147483648|0|4294967295|ff|FF|10", INT_MIN, 0, UINT_MAX, 255u, 255u, 8u);
  t.add("flags", "[%5.3d][%-5d][%+d][% d][%#x][%05d]", u"[  007][42   ][+1][ 2][0xa][-0042]", 7, 42, 1, 2, 10u,
        -42);
  t.add("star", "[%*d][%.*d]", u"[    9][009]", 5, 9, 3, 9);
  // 65535 read as a signed 16-bit value is -1, and 511 keeps only its low byte, 255.
  t.add("lengths", "%lld %llu %zu %hd %hhu", u"-9223372036854775808 18446744073709551615 " +
        ascii(std::to_string(SIZE_MAX)) + u" -1 255", LLONG_MIN, ULLONG_MAX, SIZE_MAX, 65535, 511);
  t.add("s_utf8", "%s!", u"caf\u00E9 \U0001F600!", "caf\xC3\xA9 \xF0\x9F\x98\x80");
  t.add("s_null", "[%s]", u"[(null)]", static_cast<const char*>(nullptr));
  t.add("s_empty", "[%s]", u"[]", "");
  t.add("s_precision_whole", "[%.3s]", u"[caf]", "caf\xC3\xA9");
  // In a narrow format the precision counts bytes. Four bytes take caf and the first half of the
  // two-byte character, and that lone byte widens to U+FFFD.
  t.add("s_precision_splits_bytes", "[%.4s]", u"[caf\uFFFD]", "caf\xC3\xA9");
  t.add("s_width", "[%6s]", u"[   abc]", "abc");
  t.add("ls_wide", "%ls", u"wide \U0001F600", u"wide \U0001F600");
  // A lone surrogate has no UTF-8 form, so it turns into U+FFFD here, whereas the wide table
  // expects it unchanged.
  t.add("ls_lone_surrogate", "%ls", u"x\uFFFDy", u"x\xD800y");
  t.add("c", "%c%c", u"AB", 'A', 'B');
  t.add("c_zero_ends", "ab%cde", u"ab", 0);
  t.add("lc", "%lc", u"\u20AC", 0x20AC);
  // Each malformed byte of the format gives a U+FFFD of its own, and the conversion after them
  // still works.
  t.add("malformed_literal", "a\xFF\xFE%d", u"a\uFFFD\uFFFD1", 1);
  t.add("percent", "100%% %y", u"100% %y");
  t.add("mask_split", "x <pass%s", u"x <password>pw</password>", "word>pw</password>");
  t.add("mask_value_arg", "<user>%s</user>", u"<user>\u00E9t\u00E9</user>", "\xC3\xA9t\xC3\xA9");
  t.add("token_split", "Bearer eyJ%s", u"Bearer eyJhb.eyJzdWIi", "hb.eyJzdWIi");
  t.add("line_feed_forged", "one\n12/18/%s", u"one\n12/18/26 09:05:07:042 x", "26 09:05:07:042 x");
  // A new name starts a second group in the same table; the cases added from here on belong to it.
  t.group = "narrow_long_messages";
  // Around the cut, which counts the bytes of the UTF-8 form and never
  // keeps part of a character.
  const size_t kept = ostrel::kMessageKept;
  const struct {
    const char* name;
    const char* bytes;
    char16_t unit;
    size_t units;
  } kCharacters[] = {{"two", "\xC3\xA9", u'\u00E9', 1}, {"three", "\xE2\x82\xAC", u'\u20AC', 1}};
  for (const auto& c : kCharacters) {
    const size_t width = std::char_traits<char>::length(c.bytes);
    // Places the character so that it ends one byte before the cut, ends exactly on it, or has its
    // last byte beyond it. With width 2 and kept 4094, before is 4091, 4092 and 4093.
    for (size_t before : {kept - width - 1, kept - width, kept - width + 1}) {
      const std::string bytes = std::string(before, 'a') + c.bytes + "z";
      t.add(std::string("long_") + c.name + "_after_" + std::to_string(before), "%s",
            repeat(u'a', before) + c.unit + u"z", keepNarrow(bytes));
    }
  }
  // The same three positions for a four-byte character. It has its own loop because it widens to
  // two units, and the table above holds a single unit for each character.
  for (size_t before : {kept - 5, kept - 4, kept - 3}) {
    const std::string bytes = std::string(before, 'a') + "\xF0\x9F\x98\x80z";
    t.add("long_four_after_" + std::to_string(before), "%s", repeat(u'a', before) + u"\U0001F600z",
          keepNarrow(bytes));
  }
  // Shows that bytes count, not units: for an even kept, half as many two-byte characters fill the
  // cut exactly, and one more goes past it although the text has far fewer units than kept.
  for (size_t n : {kept / 2, kept / 2 + 1}) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes += "\xC3\xA9";
    t.add("long_all_two_byte_" + std::to_string(n), "%s", repeat(u'\u00E9', n), keepNarrow(bytes));
  }
  for (size_t n : {kept - 1, kept, kept + 1}) {
    t.add("long_plain_" + std::to_string(n), "%s", repeat(u'n', n), keepNarrow(std::string(n, 'n')));
  }
  t.add("huge", "%s", repeat(u'h', ostrel::kMessageFormatLimit), keepNarrow(std::string(70000, 'h')));
  const std::string value(5000, 'v');
  t.add("long_masked_beyond_cut", "<password>%s</password>end", u"<password>" + repeat(u'v', 5000) +
        u"</password>end", keepNarrow(value));
}

}  // namespace

const std::vector<NarrowCase>& narrowCases() {
  // The initialiser runs once, even when several threads make the first call, and the reference
  // stays valid until the program ends.
  static const std::vector<NarrowCase> all = [] {
    NarrowTable t;
    addNarrow(t);
    return t.cases;
  }();
  return all;
}

const std::vector<MessageCase>& messageCases() {
  static const std::vector<MessageCase> all = [] {
    // The order of these calls is the order of the groups that messageGroups returns.
    Table t;
    addIntegers(t);
    addDirectives(t);
    addCharacters(t);
    addStrings(t);
    addMarkup(t);
    addTokens(t);
    addLineFeeds(t);
    addLong(t);
    return t.cases;
  }();
  return all;
}

namespace {
// Looks only at the last name found, which is enough while the cases of a group are adjacent. A
// group taken up again later would be listed twice.
template <typename Case>
std::vector<std::string> groupsOf(const std::vector<Case>& all) {
  std::vector<std::string> groups;
  for (const Case& c : all) {
    if (groups.empty() || groups.back() != c.group) groups.push_back(c.group);
  }
  return groups;
}
// Returns copies in table order, and an empty vector for a name that no case has. The copied
// closures still point at the same stored texts.
template <typename Case>
std::vector<Case> casesIn(const std::vector<Case>& all, const std::string& group) {
  std::vector<Case> cases;
  for (const Case& c : all) {
    if (c.group == group) cases.push_back(c);
  }
  return cases;
}
}  // namespace

std::vector<std::string> messageGroups() { return groupsOf(messageCases()); }
std::vector<MessageCase> messagesOf(const std::string& group) { return casesIn(messageCases(), group); }
std::vector<std::string> narrowGroups() { return groupsOf(narrowCases()); }
std::vector<NarrowCase> narrowOf(const std::string& group) { return casesIn(narrowCases(), group); }

}  // namespace record_cases
