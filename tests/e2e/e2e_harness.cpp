#include "e2e_harness.h"

#include "support/child_process.h"
#include "support/file_tree.h"
#include "utils/string_utils.h"

namespace e2etest {

using testing_support::readBytes;
using testing_support::u16;
using testing_support::u8;

namespace {

// Works in one pass over the input, so the ampersands it adds are not escaped again: "a<b&c"
// becomes "a&lt;b&amp;c". Quotes stay as they are, which suits element text but not attribute
// values.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

std::string element(const char* name, const std::string& text) {
  return std::string("<") + name + ">" + escaped(text) + "</" + name + ">";
}


// The name x is only a placeholder: it is cut off again, leaving the folder with its trailing
// separator, so callers append a file name directly.
std::u16string testFolder() {
  const std::u16string self = testing_support::siblingProgram(u"x");
  return self.substr(0, platform::pathFindFileName(self));
}

// Keeps empty parts: "a,,b" split by "," gives "a", "" and "b", and an empty text gives one empty
// part. The separator must not be empty, or the search would never advance.
std::vector<std::string> split(const std::string& text, const std::string& by) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(by, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + by.size();
  }
}

}  // namespace

EndToEnd::EndToEnd() {
  // The worker where the bridge looks for it.
  std::u16string folder = root_.commonFiles();
  for (const char16_t* part : {u"Corvane", u"Corvane Desktop Common", u"Orlith"}) {
    folder += platform::pathSeparator();
    folder += part;
  }
  platform::createDirectoryTree(folder);
  // The folder creation above is not checked by itself; a missing folder shows up as a failed copy
  // here.
  EXPECT_TRUE(platform::copyFile(testFolder() + u"" DRAXEL_FILE, folder + platform::pathSeparator() + u"" DRAXEL_FILE));
}

std::u16string EndToEnd::path(const std::string& relative) const { return testing_support::joinRelative(temp_.path(), relative); }

void EndToEnd::writeTree(const std::u16string& folder, const Tree& tree) const {
  std::string failed;
  // ASSERT_TRUE leaves only this function, so the calling test goes on after a failure.
  ASSERT_TRUE(testing_support::writeTree(folder, tree, failed)) << failed;
}

Tree EndToEnd::readTree(const std::u16string& folder) const { return testing_support::readTree(folder); }

std::u16string EndToEnd::writeProduct(const ProductFile& product) const {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DriverInfo>\n  <RequestInfo/>\n  <Product>\n    " +
                    element("Name", product.name) + element("Version", product.version) +
                    element("Payload", u8(product.payload));
  if (!product.blocking.empty()) {
    xml += "<BlockingProcesses>";
    for (const std::string& name : product.blocking) xml += element("Process", name);
    xml += "</BlockingProcesses>";
  }
  if (!product.updateDescription.empty()) xml += element("UpdateDescription", u8(product.updateDescription));
  if (!product.launchProgram.empty()) {
    xml += "<Launch>" + element("Program", u8(product.launchProgram));
    for (const std::u16string& argument : product.launchArguments) xml += element("Argument", u8(argument));
    xml += "</Launch>";
  }
  if (product.paceMs > 0) xml += element("CopyPaceMs", std::to_string(product.paceMs));
  xml += product.extraXml;
  xml += "\n  </Product>\n</DriverInfo>\n";
  const std::u16string file = path(product.name + "-" + product.version + ".product.xml");
  EXPECT_TRUE(testing_support::writeBytes(file, xml));
  return file;
}

std::u16string EndToEnd::hostProgram() const { return testing_support::siblingProgram(u"veskin-host"); }

HostRun EndToEnd::host(const std::vector<std::u16string>& args) const { return run(hostProgram(), args); }

HostRun EndToEnd::run(const std::u16string& program, const std::vector<std::u16string>& args) const {
  // The counter gives each run in this process its own output file, so a test can start several
  // hosts without mixing their output.
  static int runs = 0;
  const std::u16string output = path("host-output-" + std::to_string(++runs) + ".txt");
  platform::Process child = platform::Process::start(program, args, output);
  HostRun run;
  if (!child.valid()) {
    ADD_FAILURE() << "cannot start " << u8(program);
    return run;
  }
  run.status = child.wait(180000);
  // A status of -1 means the wait ended without an exit status; the child is stopped and the
  // caller still sees -1.
  if (run.status == -1) child.terminate();
  // Windows' text-mode output ends its lines with CRLF.
  const std::string bytes = readBytes(output);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Drops a carriage return only directly before a line feed, so "a\r\n" becomes "a\n" and a
    // lone one survives.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    run.output += bytes[i];
  }
  return run;
}

std::u16string EndToEnd::logFolder() const {
  return root_.commonFiles() + platform::pathSeparator() + u"Corvane" + platform::pathSeparator() + u"Installers";
}

std::string EndToEnd::logText() const {
  const std::string bytes = readBytes(logFolder() + platform::pathSeparator() + u"Install.log");
  if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) {
    ADD_FAILURE() << "Install.log has no byte-order mark";
    return std::string();
  }
  std::u16string wide;
  // Starts past the two-byte mark and joins each pair low byte first: 0x41 0x00 gives 0x0041. The
  // unsigned casts prevent sign extension, and an odd last byte is ignored.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return u8(wide);
}

std::vector<Record> EndToEnd::records() const {
  std::vector<Record> out;
  for (std::string line : split(logText(), "\r\n")) {
    const std::vector<std::string> parts = split(line, " | ");
    // Skips lines that are not full records, including the empty part after the final line break.
    // The size test comes first because the fields up to index 9 are read below.
    if (parts.size() < 10 || parts[1].empty() || parts[1][0] != '[') continue;
    Record record;
    record.level = parts[1];
    record.module = parts[4];
    record.thread = parts[8];
    record.message = parts[9];
    out.push_back(record);
  }
  return out;
}

std::string EndToEnd::summaryText() const {
  std::u16string file = root_.programData();
  for (const char16_t* part : {u"Corvane", u"Installer", u"Summary.htm"}) {
    file += platform::pathSeparator();
    file += part;
  }
  return readBytes(file);
}

// Encodes in the layout logText decodes: the mark FF FE, then each unit low byte first, so "A"
// becomes FF FE 41 00.
std::string utf16File(const std::string& utf8) {
  std::u16string wide;
  utf8ToWide(utf8, wide);
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : wide) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

}  // namespace e2etest
