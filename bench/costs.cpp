/*
 * Times three kinds of work and checks that each really did its job before its figures are
 * reported. The clean-up runs on a crowded folder and is set against plain deletion of the same
 * names; masking runs on marked-up and plain text, first alone and then through the log callback;
 * the request builder is set against pugixml on the same text. The groups run in turn in one
 * scratch folder, and the first that fails stops those after it.
 */
#include "costs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <pugixml.hpp>

#include "bridge/install_request.h"
#include "children.h"
#include "logging/log_record.h"
#include "logging/log_targets.h"
#include "session.h"
#include "utils/date_time.h"

namespace fs = std::filesystem;

namespace bench {
namespace {

// Widens unit by unit without decoding, so it suits ASCII text only.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Keeps the low byte of each unit, which is enough for the digits and dashes of a date.
std::string narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += static_cast<char>(c);
  return out;
}

// ---- Clean-up ----------------------------------------------------------------

// 1,000 files beside the live log: 600 of other names, 300 dated backups of
// today and yesterday, 100 older ones.
void crowdFolder(const std::string& folder) {
  // Starting from an empty folder makes two calls on the same day produce the same names, which
  // the comparison in cleanUp depends on.
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::u16string today, yesterday;
  getDateString(0, today);
  getDateString(-1, yesterday);
  auto touch = [](const std::string& path) { writeText(path, "x"); };
  touch(folder + "/Install.log");
  for (int k = 0; k < 600; ++k) touch(folder + "/setup_" + std::to_string(k) + ".tmp");
  for (int k = 0; k < 300; ++k) {
    char name[96];
    // Odd k takes yesterday, even k today. k = 125 gives yesterday at 02-05-06: 125 / 60 = 2, 125
    // % 60 = 5, 125 % 7 = 6. Hour and minute together differ for every k below 300, so no name
    // repeats.
    const std::string day = narrow(k % 2 ? yesterday : today);
    std::snprintf(name, sizeof name, "/Install %s %02d-%02d-%02d.log", day.c_str(), k / 60 % 24, k % 60, k % 7);
    touch(folder + name);
  }
  for (int k = 0; k < 100; ++k) {
    char name[96];
    std::snprintf(name, sizeof name, "/Install 2020-%d-%d 10-00-00.log", k % 12 + 1, k % 28 + 1);
    touch(folder + name);
  }
}

// What the clean-up leaves to the system: list the folder, delete the names.
void bareCleanUp(const std::string& folder, const std::vector<std::string>& doomed) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return;
  size_t entries = 0;
  while (::readdir(listing) != nullptr) ++entries;
  ::closedir(listing);
  for (const std::string& name : doomed) ::unlink((folder + "/" + name).c_str());
}

bool cleanUp(const std::string& dir, int repetitions, Report& report) {
  Series veskin{"clean-up, 1,000 files in the folder", "ms", {}};
  Series bare{"readdir + unlink of the same files", "ms", {}};
  Series ratio{"clean-up/bare", "ratio", {}};
  const std::string folder = dir + "/cleanup";
  for (int r = 0; r < repetitions; ++r) {
    // The folder is filled before the clock starts, so creating the files is not part of the
    // figure.
    crowdFolder(folder);
    ostrel::LogTargetDefault target;
    target.filePath = wide(folder + "/Install.log");
    double start = monotonicSeconds();
    target.cleanUpBackups();
    veskin.runs.push_back((monotonicSeconds() - start) * 1e3);
    // The survivors serve twice: their number shows whether the clean-up kept what it should, and
    // their names tell which files the bare pass must delete.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
    // The 600 other names, the live log and the two last-sorting backups.
    if (left.size() != 603) {
      std::fprintf(stderr, "clean-up left %zu files\n", left.size());
      return false;
    }
    std::vector<std::string> all;
    // The clean-up has already deleted its files, so the same crowd is built again for the bare
    // pass.
    crowdFolder(folder);
    for (const auto& entry : fs::directory_iterator(folder)) all.push_back(entry.path().filename());
    std::vector<std::string> doomed;
    for (const std::string& name : all) {
      // Whatever is in the full folder but did not survive the clean-up is what it deleted.
      if (std::find(left.begin(), left.end(), name) == left.end()) doomed.push_back(name);
    }
    start = monotonicSeconds();
    bareCleanUp(folder, doomed);
    bare.runs.push_back((monotonicSeconds() - start) * 1e3);
    // Each ratio pairs two timings of the same repetition, so slow drift of the machine largely
    // cancels out.
    ratio.runs.push_back(veskin.runs.back() / bare.runs.back());
  }
  fs::remove_all(folder);
  report.add(veskin, "clean-up");
  report.add(bare, "clean-up");
  report.addRatio(ratio, "clean-up", "");
  return true;
}

// ---- Masking -----------------------------------------------------------------

std::u16string crowdedMessage() {
  const std::u16string pieces[] = {u"<user>admin</user> ", u"<password>s3cr3t</password> ", u"<item>file.dat</item> ",
                                   u"<proxy-user>p</proxy-user> ", u"<Proxypassword>q</Proxypassword> ",
                                   u"<size>4096</size> "};
  std::u16string text;
  for (size_t k = 0; text.size() < 4094; ++k) text += pieces[k % 6];
  // The loop stops at the first piece that reaches 4094 units, and the cut may fall inside an
  // element, so the last one can be incomplete.
  text.resize(4094);
  return text;
}

bool masking(const std::string& dir, int repetitions, Report& report) {
  const std::u16string crowded = crowdedMessage();
  const std::u16string plain(4094, u'a');
  Series masked{"masking, 4,094 units, many elements", "us/message", {}};
  Series bare{"masking, 4,094 units, no markup", "us/message", {}};
  Series record{"record via callback, 4,094 units, many elements", "us/record", {}};
  Series recordPlain{"record via callback, 4,094 units, no markup", "us/record", {}};
  const int calls = 2000;
  std::u16string text;
  for (int r = 0; r < repetitions; ++r) {
    double start = monotonicSeconds();
    for (int k = 0; k < calls; ++k) {
      // maskCredentials changes the text in place, so every call needs a fresh copy; otherwise
      // only the first would find values to mask. Both series include this copy.
      text = crowded;
      ostrel::maskCredentials(text);
    }
    masked.runs.push_back((monotonicSeconds() - start) * 1e6 / calls);
    start = monotonicSeconds();
    for (int k = 0; k < calls; ++k) {
      text = plain;
      ostrel::maskCredentials(text);
    }
    bare.runs.push_back((monotonicSeconds() - start) * 1e6 / calls);
  }
  {
    const std::string folder = dir + "/masking";
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The block ends the session's lifetime before its folder is removed below.
    BenchSession session(wide(folder));
    if (!session.ready()) return false;
    const VeskinLogCallback callback = BenchSession::callback();
    const int records = 500;
    for (int r = 0; r < repetitions; ++r) {
      double start = monotonicSeconds();
      // The text goes in as the argument of %s, so nothing in it is read as a format. This figure
      // covers the whole callback, not just the masking.
      for (int k = 0; k < records; ++k) callback(VESKIN_LOG_INFO, u"Draxel", u"Config", u"", u"", u"%s", crowded.c_str());
      record.runs.push_back((monotonicSeconds() - start) * 1e6 / records);
      start = monotonicSeconds();
      for (int k = 0; k < records; ++k) callback(VESKIN_LOG_INFO, u"Draxel", u"Config", u"", u"", u"%s", plain.c_str());
      recordPlain.runs.push_back((monotonicSeconds() - start) * 1e6 / records);
    }
  }
  fs::remove_all(dir + "/masking");
  // One more masking outside the timing proves that the password and the user name are gone. It
  // comes before the reports, so a failure adds no masking rows.
  text = crowded;
  ostrel::maskCredentials(text);
  if (text.find(u"s3cr3t") != std::u16string::npos || text.find(u"<user>admin") != std::u16string::npos) {
    std::fprintf(stderr, "masking left a value in the clear\n");
    return false;
  }
  report.add(masked, "masking");
  report.add(bare, "masking");
  report.add(record, "masking");
  report.add(recordPlain, "masking");
  return true;
}

// ---- The install request builder ---------------------------------------------

std::u16string largeRequest() {
  std::u16string text = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><DriverInfo><RequestInfo>"
                        u"<ProductCode>QUEN-4</ProductCode><Mode>silent</Mode></RequestInfo><Packages>";
  // The limit is in UTF-16 units of two bytes: 100 * 1024 / 2 - 64 = 51136. It is tested before a
  // package is added, so the last package may pass it and the result is about 100 KB.
  for (int k = 0; text.size() < 100 * 1024 / 2 - 64; ++k) {
    const std::u16string n = wide(std::to_string(k));
    text += u"<Package id=\"pkg" + n + u"\" size=\"" + wide(std::to_string(4096 + k * 13)) + u"\"><Name>Asset " + n +
            u"</Name><Path>C:\\Program Files\\Corvane\\Quen\\resources\\asset_" + n + u".dat</Path></Package>";
  }
  text += u"</Packages></DriverInfo>";
  return text;
}

struct Utf16Writer : pugi::xml_writer {
  std::string bytes;
  // pugixml may hand over its output in several chunks, so each one is appended.
  void write(const void* data, size_t size) override { bytes.append(static_cast<const char*>(data), size); }
};

bool requestBuilder(int repetitions, Report& report) {
  const std::u16string request = largeRequest();
  Series builder{"install request builder, 100 KB request", "ms", {}};
  Series pugi{"pugixml parse + serialise alone, same text", "ms", {}};
  Series ratio{"builder/pugixml", "ratio", {}};
  const int calls = 20;
  std::u16string built;
  size_t pugiBytes = 0;
  for (int r = 0; r < repetitions; ++r) {
    double start = monotonicSeconds();
    // Only the last document is kept, for the check after the loop.
    for (int k = 0; k < calls; ++k) built = buildInstallRequest(request.c_str(), u"C:\\Program Files\\Corvane", u"en_US").document;
    builder.runs.push_back((monotonicSeconds() - start) * 1e3 / calls);
    start = monotonicSeconds();
    for (int k = 0; k < calls; ++k) {
      pugi::xml_document document;
      // The added flags keep the declaration, comments, processing instructions and doctype, which
      // the default parse drops, so pugixml carries the whole text through.
      const unsigned options = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi |
                               pugi::parse_doctype | pugi::parse_fragment;
      // The length is in bytes, hence the factor. load_buffer works on its own copy, so request
      // stays intact for the next call.
      document.load_buffer(request.data(), request.size() * sizeof(char16_t), options, pugi::encoding_utf16);
      Utf16Writer writer;
      // The parsed declaration is a node of the document already; the flag stops pugixml from
      // adding one of its own. Raw format adds no indentation.
      document.save(writer, PUGIXML_TEXT(""), pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf16);
      pugiBytes = writer.bytes.size();
    }
    pugi.runs.push_back((monotonicSeconds() - start) * 1e3 / calls);
    ratio.runs.push_back(builder.runs.back() / pugi.runs.back());
  }
  // The request contains neither element, so finding both shows that the builder added them, the
  // language taken from its third argument.
  if (built.find(u"<deleteUserPreferences>false</deleteUserPreferences>") == std::u16string::npos ||
      built.find(u"<InstallLanguage>en_US</InstallLanguage>") == std::u16string::npos || pugiBytes == 0) {
    std::fprintf(stderr, "the request builder did not complete the request\n");
    return false;
  }
  report.add(builder, "request");
  report.add(pugi, "request");
  report.addRatio(ratio, "request", "");
  report.note("request document", std::to_string(request.size() * 2) + " bytes of UTF-16");
  return true;
}

}  // namespace

bool runCosts(const std::string& workDir, int repetitions, Report& report) {
  const std::string dir = workDir + "/costs";
  fs::create_directories(dir);
  // The && chain skips the later groups after a failure, while rows already reported stay in the
  // report. The folder is removed either way.
  const bool ok = cleanUp(dir, repetitions, report) && masking(dir, repetitions, report) &&
                  requestBuilder(repetitions, report);
  fs::remove_all(dir);
  return ok;
}

}  // namespace bench
