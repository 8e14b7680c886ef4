// The record paths of a target, against the plain way of making a record.
//
// Input: bytes read as a few log calls. Each call picks a level, perhaps a
// new separator, six columns (kept as they were, rewritten in place in the
// same buffer, left out, or pointed at another text), a record time, and a
// format made of literal runs (markup of the masked keys, pieces of tokens,
// line feeds that start record-like lines, surrogates, long runs) and
// conversions (d i u x X o c s with random flags, width, precision, '*' and
// length modifiers) with arguments of the right types: integers, wide and
// narrow strings (null, empty, any units), characters (0 included). A call
// takes the wide or the narrow (UTF-8) form of write; now and then the
// format goes as a finished message, with no argument list.
//
// Every input starts on a new log with a new target, so that an input found
// once gives the same records again; its calls follow one another on that
// target. Every call goes through a real target into a real Install.log. The bytes
// that each call adds must be exactly the reference line: the general
// formatter over the whole message, masking, the token rule, indented
// record-like lines, the cut, then the layout (see record_reference.h).
// Floating-point conversions are left out: they take no part in what the
// record step does with a message.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "logging/log_record.h"
#include "logging/log_targets.h"
#include "utils/date_time.h"
// The reference is shared with the record tests.
#include "../tests/support/record_reference.h"

namespace {

// 2026-12-18 09:05:07.042 UTC, and UTC as the local zone: every record time
// lies within seconds of it, far from the next size check.
constexpr uint64_t kBase = 1797584707042ull;
uint64_t pinnedNow() { return kBase; }

// The input, byte by byte; zeros once it has run out.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t word() { return byte() | (byte() << 8) | (byte() << 16) | (static_cast<uint32_t>(byte()) << 24); }
  uint64_t wide() { return word() | (static_cast<uint64_t>(word()) << 32); }
  bool empty() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// One argument as the call passes it.
struct Arg {
  enum Kind { Int, Int64, Pointer } kind;
  int i = 0;
  long long ll = 0;
  const void* p = nullptr;
};

constexpr size_t kMaxArgs = 6;

// The target and the file it writes, made once, made afresh when the log
// has grown large.
struct Bench {
  std::u16string folder;
  std::u16string path;
  std::unique_ptr<ostrel::LogTargetDefault> target;
  // Column buffers that keep their address while rewritten.
  std::u16string buffers[6];
  const char16_t* columns[6] = {u"", u"Brennet", u"Brennet", u"", u"", u""};
  std::vector<std::u16string> lines;
  // Columns 5 and 6 of a narrow call, in UTF-8.
  std::string narrowColumns[2];
  // Argument texts of one input.
  std::vector<std::u16string> wideTexts;
  std::vector<std::string> narrowTexts;
};

std::string utf8(const std::u16string& text) {
  std::string out(text.size() * 3 + 1, '\0');
  const int n = platform::utf16ToUtf8(text.data(), static_cast<int>(text.size()), &out[0],
                                      static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

Bench& bench() {
  static Bench* b = [] {
    Clock::set(&pinnedNow, &utcCivilTime);
    auto* made = new Bench();
    std::u16string temp;
    if (!platform::tempFolder(temp)) fuzz_support::fail("no temporary folder");
    made->folder = temp + platform::pathSeparator() + u"veskin-fuzz-record-paths-" +
                   record_reference::ascii(std::to_string(platform::currentProcessId()).c_str());
    platform::createDirectoryTree(made->folder);
    made->path = made->folder + platform::pathSeparator() + u"Install.log";
    for (std::u16string& buffer : made->buffers) buffer.reserve(64);
    static std::string narrowFolder = utf8(made->folder);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(narrowFolder, ignored);
    });
    return made;
  }();
  return *b;
}

uint64_t fileSize(const std::u16string& path) {
  platform::File file = platform::File::openRegular(path, platform::Access::Read, platform::Share::ReadWrite,
                                                    platform::Disposition::OpenExisting);
  uint64_t size = 0;
  if (!file || !file.size(size)) return 0;
  return size;
}

std::string readFrom(const std::u16string& path, uint64_t offset) {
  platform::File file = platform::File::openRegular(path, platform::Access::Read, platform::Share::ReadWrite,
                                                    platform::Disposition::OpenExisting);
  uint64_t size = 0;
  if (!file || !file.size(size)) fuzz_support::fail("the log cannot be read back");
  std::string bytes(size > offset ? size - offset : 0, '\0');
  if (!bytes.empty() && file.readAt(offset, &bytes[0], bytes.size()) != static_cast<long long>(bytes.size())) {
    fuzz_support::fail("the log cannot be read back");
  }
  return bytes;
}

void openTarget(Bench& b) {
  b.target.reset();
  platform::removeFile(b.path);
  b.target = std::make_unique<ostrel::LogTargetDefault>();
  if (!b.target->setLogFolder(b.folder.c_str()) || !b.target->open()) fuzz_support::fail("the log does not open");
}

// What a call writes, besides its message.
struct Call {
  uint64_t millis = kBase;
  ostrel::LogLevel level = ostrel::kInfo;
};

// A narrow call takes columns 5 and 6 as UTF-8: the record shows them widened.
void expectLine(Bench& b, const Call& call, const std::u16string& text, ostrel::MessageCut cut,
                bool narrow = false) {
  if (call.level < b.target->threshold) return;
  std::u16string cells[6];
  for (int k = 0; k < 6; ++k) cells[k] = record_reference::column(b.columns[k]);
  if (narrow) {
    for (int k = 0; k < 2; ++k) {
      cells[4 + k] = b.columns[4 + k] == nullptr ? std::u16string() : record_reference::widened(b.narrowColumns[k]);
    }
  }
  b.lines.push_back(record_reference::line(call.millis, call.level, cells, b.target->separator, text, cut));
}

void writeV(Bench& b, const Call& call, const char16_t* format, va_list args) {
  expectLine(b, call, record_reference::formatted(format, args), ostrel::MessageCut::Units);
  va_list copy;
  va_copy(copy, args);
  b.target->write(call.level, b.columns[0], b.columns[1], b.columns[2], b.columns[3], b.columns[4], b.columns[5],
                  format, &copy, call.millis, true);
  va_end(copy);
}

void writeVariadic(Bench& b, const Call& call, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  writeV(b, call, format, args);
  va_end(args);
}

const char* narrowColumn(Bench& b, int k) {
  return b.columns[4 + k] == nullptr ? nullptr : b.narrowColumns[k].c_str();
}

void writeNarrowV(Bench& b, const Call& call, const char* format, va_list args) {
  expectLine(b, call, record_reference::formattedNarrow(format, args), ostrel::MessageCut::Utf8Bytes, true);
  va_list copy;
  va_copy(copy, args);
  b.target->write(call.level, b.columns[0], b.columns[1], b.columns[2], b.columns[3], narrowColumn(b, 0),
                  narrowColumn(b, 1), format, &copy, call.millis, true);
  va_end(copy);
}

void writeVariadic(Bench& b, const Call& call, const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeNarrowV(b, call, format, args);
  va_end(args);
}

// Passes the arguments with their own types: one instantiation per list of
// kinds, up to kMaxArgs.
template <typename Unit, typename... Done>
void invoke(Bench& b, const Call& call, const Unit* format, const std::vector<Arg>& args, size_t next,
            Done... done) {
  if constexpr (sizeof...(Done) >= kMaxArgs) {
    writeVariadic(b, call, format, done...);
  } else {
    if (next == args.size()) {
      writeVariadic(b, call, format, done...);
      return;
    }
    const Arg& a = args[next];
    switch (a.kind) {
      case Arg::Int: invoke(b, call, format, args, next + 1, done..., a.i); break;
      case Arg::Int64: invoke(b, call, format, args, next + 1, done..., a.ll); break;
      case Arg::Pointer: invoke(b, call, format, args, next + 1, done..., a.p); break;
    }
  }
}

// Literal runs that the record step must look at.
const char16_t* const kSnippets[] = {
    u"a",          u"plain text ", u"<password>", u"</password>", u"<user ",       u">",    u"</",
    u"eyJ",        u".eyJ",        u"J",          u"<",           u"\n",           u"\r\n", u"\n12/18/26 09:05:07:042",
    u"12/18/",     u"\U0001F600",  u"\xD800",     u"\xDC00",      u"%%",           u" | ",  u"<ProxyUser>",
    u"</proxy-password>", u"<username/>", u"<password type=\"x\">", u"%1$d", u"%y"};

// Units for an argument or, with forFormat, for a literal run of a format
// (where a '%' would start a conversion that reads no argument given).
std::u16string wideText(Input& in, bool forFormat = false) {
  std::u16string text;
  const uint8_t shape = in.byte();
  if (shape % 5 == 0) {
    // A long run, up to past the cut.
    const size_t count = (in.byte() | (in.byte() << 8)) % 5000;
    text.assign(count, static_cast<char16_t>(u'a' + shape % 26));
  }
  const size_t pieces = in.byte() % 6;
  for (size_t k = 0; k < pieces; ++k) {
    const uint8_t pick = in.byte();
    if (pick & 0x80) {
      text += kSnippets[pick % (sizeof kSnippets / sizeof kSnippets[0])];
    } else {
      const char16_t unit = static_cast<char16_t>(in.byte() | (in.byte() << 8));
      if (unit != 0 && !(forFormat && unit == u'%')) text += unit;
    }
  }
  return text;
}

// One conversion with its flags, width, precision and length, and the
// arguments it reads.
void addConversion(Input& in, std::u16string& format, std::vector<Arg>& args, Bench& b, bool narrowCall) {
  static const char* const kLengths[] = {"", "", "", "h", "hh", "l", "ll", "z", "j", "t", "I64", "I32", "I"};
  static const char kConversions[] = "diuxXocsSC";
  const uint8_t flags = in.byte();
  const uint8_t sizing = in.byte();
  const char conversion = kConversions[in.byte() % (sizeof kConversions - 1)];
  std::string spec = "%";
  if (flags & 1) spec += '-';
  if (flags & 2) spec += '+';
  if (flags & 4) spec += ' ';
  if (flags & 8) spec += '#';
  if (flags & 16) spec += '0';
  const bool widthStar = (sizing & 3) == 1;
  const bool precisionStar = (sizing & 12) == 4;
  if (widthStar) {
    spec += '*';
  } else if ((sizing & 3) == 2) {
    spec += std::to_string(in.byte() % 40);
  } else if ((sizing & 3) == 3) {
    spec += std::to_string(4080 + in.byte() % 32);
  }
  if (precisionStar) {
    spec += ".*";
  } else if ((sizing & 12) == 8) {
    spec += "." + std::to_string(in.byte() % 30);
  } else if ((sizing & 12) == 12) {
    spec += ".";
  }
  if (args.size() + (widthStar ? 1 : 0) + (precisionStar ? 1 : 0) + 1 > kMaxArgs) return;
  if (widthStar) args.push_back({Arg::Int, static_cast<int8_t>(in.byte()), 0, nullptr});
  if (precisionStar) args.push_back({Arg::Int, static_cast<int8_t>(in.byte()) % 40, 0, nullptr});
  const uint8_t how = in.byte();
  Arg arg{Arg::Int};
  switch (conversion) {
    case 's':
    case 'S': {
      // In a wide format %s %ls %ws take wide text, %hs %S narrow (UTF-8,
      // any bytes); in a narrow one %s %hs take narrow text, %ls %ws %S wide.
      const char* length = conversion == 'S' ? "" : how % 4 == 0 ? "h" : how % 4 == 1 ? "l" : how % 4 == 2 ? "w" : "";
      spec += length;
      const bool lengthNarrow = length[0] == 'h';
      const bool lengthWide = length[0] == 'l' || length[0] == 'w';
      const bool narrow = narrowCall ? !lengthWide && conversion != 'S' : lengthNarrow || conversion == 'S';
      arg.kind = Arg::Pointer;
      if (how % 11 == 5) {
        arg.p = nullptr;
      } else if (narrow) {
        std::string bytes;
        for (size_t n = in.byte() % 24; n > 0; --n) {
          const char c = static_cast<char>(in.byte());
          if (c != '\0') bytes += c;
        }
        b.narrowTexts.push_back(bytes);
        arg.p = nullptr;  // set once the list holds all texts
        arg.ll = static_cast<long long>(b.narrowTexts.size());
      } else {
        b.wideTexts.push_back(wideText(in));
        arg.ll = -static_cast<long long>(b.wideTexts.size());
      }
      break;
    }
    case 'c':
    case 'C':
      if (conversion == 'c') spec += how % 3 == 0 ? "h" : how % 3 == 1 ? "l" : "";
      arg.i = how % 7 == 0 ? 0 : static_cast<int>(in.word() % 0x110000);
      break;
    default: {
      const std::string length = kLengths[how % (sizeof kLengths / sizeof kLengths[0])];
      spec += length;
      const bool sixtyFour = length == "ll" || length == "j" || length == "I64" ||
                             ((length == "l") && sizeof(long) == 8) ||
                             ((length == "z" || length == "t" || length == "I") && sizeof(size_t) == 8);
      static const long long kEdges[] = {0, -1, 1, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX, 1234567890,
                                         -1234567890123LL, 4294967295LL};
      const uint8_t pick = in.byte();
      const long long value = pick < 40 ? kEdges[pick % 10] : static_cast<long long>(in.wide());
      if (sixtyFour) {
        arg.kind = Arg::Int64;
        arg.ll = value;
      } else {
        arg.i = static_cast<int>(value);
      }
    }
  }
  spec += conversion;
  format += record_reference::ascii(spec.c_str());
  args.push_back(arg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bench& b = bench();
  openTarget(b);
  const uint64_t offset = fileSize(b.path);
  b.lines.clear();
  const char16_t* const kDefaults[6] = {u"", u"Brennet", u"Brennet", u"", u"", u""};
  std::copy(std::begin(kDefaults), std::end(kDefaults), b.columns);
  for (std::u16string& buffer : b.buffers) buffer.clear();
  Input in(data, size);
  static const ostrel::LogLevel kLevels[] = {30, 40, 50, 60, 70, 35, 20, 99};
  static const char16_t* const kSeparators[] = {u" | ", u"|", u"", u" :: ", u" <J> "};
  static const char16_t* const kOthers[] = {u"Brennet", u"", u"Veskin", u"<password>", u"eyJ.eyJ", u"\n"};
  const size_t calls = 1 + in.byte() % 8;
  for (size_t n = 0; n < calls; ++n) {
    Call call;
    const uint8_t control = in.byte();
    call.level = kLevels[control % 8];
    if (control & 0x80) b.target->separator = kSeparators[in.byte() % 5];
    for (int k = 0; k < 6; ++k) {
      const uint8_t mode = in.byte();
      switch (mode % 4) {
        case 0: break;  // as before, content and all
        case 1: {
          // The same buffer, the same address, new content.
          std::u16string text;
          for (size_t i = mode / 4 % 21; i > 0; --i) text += static_cast<char16_t>(u'A' + (in.byte() % 58));
          b.buffers[k].assign(text.data(), text.size());
          b.columns[k] = b.buffers[k].c_str();
          break;
        }
        case 2: b.columns[k] = nullptr; break;
        default: b.columns[k] = kOthers[mode / 4 % 6]; break;
      }
    }
    call.millis = kBase + (in.byte() % 8) * 1000 - 3000 + in.byte() * 4;
    const bool narrowCall = (control & 0x20) != 0;
    for (int k = 0; k < 2; ++k) {
      b.narrowColumns[k] = b.columns[4 + k] == nullptr ? std::string() : utf8(b.columns[4 + k]);
    }

    std::u16string format;
    std::vector<Arg> args;
    b.wideTexts.clear();
    b.narrowTexts.clear();
    const size_t pieces = in.byte() % 10;
    for (size_t p = 0; p < pieces; ++p) {
      const uint8_t kind = in.byte();
      if (kind % 3 == 0) {
        addConversion(in, format, args, b, narrowCall);
      } else if (kind % 3 == 1) {
        format += kSnippets[in.byte() % (sizeof kSnippets / sizeof kSnippets[0])];
      } else {
        format += wideText(in, true);
      }
    }
    // The texts are all in place now: point the arguments at them.
    for (Arg& a : args) {
      if (a.kind != Arg::Pointer || a.ll == 0) continue;
      a.p = a.ll > 0 ? static_cast<const void*>(b.narrowTexts[static_cast<size_t>(a.ll) - 1].c_str())
                     : static_cast<const void*>(b.wideTexts[static_cast<size_t>(-a.ll) - 1].c_str());
    }
    // The narrow form takes the same format in UTF-8 (a lone surrogate
    // becomes U+FFFD there).
    const std::string format8 = utf8(format);
    if ((control & 0x40) && narrowCall) {
      // A finished message: the format as it stands, uncut.
      expectLine(b, call, record_reference::widened(format8), ostrel::MessageCut::None, true);
      b.target->write(call.level, b.columns[0], b.columns[1], b.columns[2], b.columns[3], narrowColumn(b, 0),
                      narrowColumn(b, 1), format8.c_str(), nullptr, call.millis, true);
    } else if (control & 0x40) {
      expectLine(b, call, format, ostrel::MessageCut::None);
      b.target->write(call.level, b.columns[0], b.columns[1], b.columns[2], b.columns[3], b.columns[4],
                      b.columns[5], format.c_str(), nullptr, call.millis, true);
    } else if (narrowCall) {
      invoke(b, call, format8.c_str(), args, 0);
    } else {
      invoke(b, call, format.c_str(), args, 0);
    }
  }

  const std::u16string written = record_reference::unitsOf(readFrom(b.path, offset));
  const std::string difference = record_reference::firstDifference(written, b.lines);
  if (!difference.empty()) {
    std::fprintf(stderr, "%s\n", difference.c_str());
    fuzz_support::fail("a record differs from the plain way of making it");
  }
  return 0;
}
