/*
 * Reads install requests and update descriptions from XML into checked structures, and adds
 * missing settings to a request before it is read. Values are fetched by path through textsAt and
 * textAt, trimmed for the most part, and then tested by small predicates on names, versions and
 * paths. The readers fill a local structure and copy it to the caller only after the last check,
 * so a refused document leaves the output as it was. The two rewriting functions hand the request
 * back unchanged when nothing needs adding or a step fails, and they rely on how
 * readInstallRequest treats repeated elements. Each function that parses makes its own parser, so
 * calls share no state.
 */
#include "product.h"

#include <cstdlib>

#include "platform/platform.h"
#include "text_file.h"
#include "xml/xml_parser.h"

namespace draxel {

namespace {

// The texts of every node the query selects, in document order.
std::vector<std::u16string> textsAt(XMLParser& parser, const std::u16string& query) {
  std::vector<std::u16string> texts;
  int32_t count = 0;
  XMLNodeList list = parser.getNodeListForXQuery(query, &count);
  // A query that yields no list gives an empty result, the same as one that selects nothing.
  for (int32_t i = 0; list && i < count; ++i) {
    std::u16string text;
    // A node whose text cannot be had is left out and the rest are still read, so a position in
    // the result need not be the node's position in the list.
    try {
      if (parser.getTextFromNodeList(list, i, text)) texts.push_back(text);
    } catch (const dom::Error&) {
    }
  }
  return texts;
}

// An absent element and an empty one both come back as an empty string; callers cannot tell them
// apart.
std::u16string textAt(XMLParser& parser, const std::u16string& query) {
  std::vector<std::u16string> texts = textsAt(parser, query);
  return texts.empty() ? std::u16string() : texts.front();
}

std::u16string trimmed(const std::u16string& text) {
  const size_t first = text.find_first_not_of(u" \t\r\n");
  if (first == std::u16string::npos) return std::u16string();
  const size_t last = text.find_last_not_of(u" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Values end up as lines of the worker's records: a line break (or any
// other control character) would forge a line, or hide in one.
bool singleLine(const std::u16string& text) {
  for (char16_t c : text) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

// Both path styles count on every platform. A drive needs a separator after its colon: "C:\a" is
// absolute, while "C:" and "C:a" are not.
bool isAbsolute(const std::u16string& path) {
  if (path.empty()) return false;
  if (path[0] == u'/' || path[0] == u'\\') return true;
  return path.size() > 2 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
}

// A launch program given relative to the install folder must stay inside it.
bool staysInside(const std::u16string& relative) {
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find_first_of(u"/\\", start);
    if (end == std::u16string::npos) end = relative.size();
    const std::u16string part = relative.substr(start, end - start);
    // Any ".." part is refused, even where the path would come back inside, as in "a/../b". Only a
    // whole part counts, so "a..b" passes.
    if (part == u"..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

// The first-character rule also shuts out "." and "..", and the allowed set holds no separator,
// control character or "<". productNameOf and productVersionOf depend on the last: an XML document
// can never pass as a bare name.
bool isUsableName(const std::u16string& name) {
  if (name.empty() || name.size() > 64 || name[0] == u'.') return false;
  for (char16_t c : name) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u' ' ||
                    c == u'.' || c == u'_' || c == u'-';
    if (!ok) return false;
  }
  return true;
}

// A dot needs a digit just before it and the text must end on a digit: "1.0" passes, while "1..0",
// ".1", "1." and the empty text fail.
bool isDottedVersion(const std::u16string& version) {
  bool digitBefore = false;
  for (char16_t c : version) {
    if (c >= u'0' && c <= u'9') {
      digitBefore = true;
    } else if (c == u'.' && digitBefore) {
      digitBefore = false;
    } else {
      return false;
    }
  }
  return digitBefore;
}

// Pass error in empty: success is judged by its still being empty at the end, so text left from an
// earlier call would turn a good request into a refusal.
bool readInstallRequest(const std::u16string& document, ProductDescription& out, std::u16string& error) {
  XMLParser parser;
  if (!parser.initWithXMLString(document)) {
    error = u"the request is not an XML document (" + parser.loadFailure() + u")";
    return false;
  }
  ProductDescription product;
  product.name = trimmed(textAt(parser, u"/DriverInfo/Product/Name"));
  product.version = trimmed(textAt(parser, u"/DriverInfo/Product/Version"));
  product.payload = trimmed(textAt(parser, u"/DriverInfo/Product/Payload"));
  // An empty InstallDir of the host's stands back for one the worker added.
  for (const std::u16string& dir : textsAt(parser, u"/DriverInfo/RequestInfo/InstallDir")) {
    if (product.installDir.empty()) product.installDir = trimmed(dir);
  }
  product.installLanguage = trimmed(textAt(parser, u"/DriverInfo/RequestInfo/InstallLanguage"));
  product.deleteUserPreferences = trimmed(textAt(parser, u"/DriverInfo/RequestInfo/deleteUserPreferences")) == u"true";
  for (const std::u16string& value : textsAt(parser, u"/DriverInfo/RequestInfo/AllowDowngrade")) {
    product.allowDowngrade = product.allowDowngrade || trimmed(value) == u"true";
  }
  for (const std::u16string& name : textsAt(parser, u"/DriverInfo/Product/BlockingProcesses/Process")) {
    if (!trimmed(name).empty()) product.blockingProcesses.push_back(trimmed(name));
  }
  product.launch.program = trimmed(textAt(parser, u"/DriverInfo/Product/Launch/Program"));
  // Arguments are kept as written, since blanks at their ends may matter to the launched program.
  product.launch.arguments = textsAt(parser, u"/DriverInfo/Product/Launch/Argument");
  product.updateDescription = trimmed(textAt(parser, u"/DriverInfo/Product/UpdateDescription"));
  product.sharedInstallDir = trimmed(textAt(parser, u"/DriverInfo/Product/SharedInstallDir")) == u"true";
  for (const std::u16string& file : textsAt(parser, u"/DriverInfo/Product/Permissions/SetId")) {
    if (!trimmed(file).empty()) product.setIdFiles.push_back(trimmed(file));
  }
  for (const std::u16string& file : textsAt(parser, u"/DriverInfo/Product/Permissions/Writable")) {
    if (!trimmed(file).empty()) product.sharedWritableFiles.push_back(trimmed(file));
  }
  const std::u16string pace = trimmed(textAt(parser, u"/DriverInfo/Product/CopyPaceMs"));
  if (!pace.empty()) {
    std::string digits;
    // Anything but a digit becomes "x", so one search finds it: "250ms" turns into "250xx" and is
    // refused. At most five digits, leading zeros included, keeps the value at 99999 or less,
    // which fits 32 bits.
    for (char16_t c : pace) digits += c >= u'0' && c <= u'9' ? static_cast<char>(c) : 'x';
    if (digits.find('x') != std::string::npos || digits.size() > 5) {
      error = u"CopyPaceMs is not a number of milliseconds below 100000";
      return false;
    }
    product.copyPaceMs = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
  }

  // Only the first failure in this chain is reported. An empty version is tested before its form
  // to get a message of its own.
  if (!isUsableName(product.name)) {
    error = u"the product has no usable Name";
  } else if (product.version.empty()) {
    error = u"the product has no Version";
  } else if (!isDottedVersion(product.version)) {
    error = u"the product's Version \"" + product.version +
            u"\" is not a version: a version is dotted numbers, digits separated by single dots (1.0, 2.10.3)";
  } else if (product.payload.empty() || !platform::isDirectory(product.payload)) {
    error = u"the product's Payload is not a folder";
  } else if (product.installDir.empty() || !isAbsolute(product.installDir)) {
    error = u"the request has no absolute InstallDir";
  } else if (!product.launch.program.empty() && !isAbsolute(product.launch.program) &&
             !staysInside(product.launch.program)) {
    error = u"the launch program leaves the install folder";
  } else {
    // The name is not listed because isUsableName has already ruled out control characters.
    bool lines = singleLine(product.version) && singleLine(product.installDir) &&
                 singleLine(product.launch.program) && singleLine(product.updateDescription);
    for (const std::u16string& text : product.blockingProcesses) lines = lines && singleLine(text);
    for (const std::u16string& text : product.launch.arguments) lines = lines && singleLine(text);
    if (!lines) error = u"a value of the product spans several lines or holds a control character";
  }
  if (!error.empty()) return false;
  out = product;
  return true;
}

std::u16string withAllowDowngrade(const std::u16string& request) {
  std::u16string out;
  try {
    XMLParser parser;
    if (!parser.initWithXMLString(request)) return request;
    for (const std::u16string& value : textsAt(parser, u"/DriverInfo/RequestInfo/AllowDowngrade")) {
      if (trimmed(value) == u"true") return request;
    }
    {
      // The handles go before the parser that made them.
      XMLElement info = parser.getNodeForXQuery(u"/DriverInfo/RequestInfo");
      // Without a RequestInfo, one is made under the root and info then refers to it, so the
      // setting below has a parent either way.
      if (!info) {
        XMLElement root;
        if (!parser.getRootNode(root) || !parser.addChildToNode(u"RequestInfo", u"", root, info)) return request;
      }
      // Beside one that says otherwise: any that says true allows it.
      if (!parser.addChildToNode(u"AllowDowngrade", u"true", info)) return request;
    }
    if (!parser.getXMLString(out)) return request;
  } catch (const dom::Error&) {
    return request;
  }
  return out;
}

// A directory already in the request wins over installDir. A blank InstallDir stays beside the
// added one, which works because readInstallRequest takes the first that is not blank. The value
// is not checked here; that reader later demands an absolute path.
std::u16string withInstallDir(const std::u16string& request, const std::u16string& installDir) {
  std::u16string out;
  try {
    XMLParser parser;
    if (!parser.initWithXMLString(request)) return request;
    for (const std::u16string& dir : textsAt(parser, u"/DriverInfo/RequestInfo/InstallDir")) {
      if (!trimmed(dir).empty()) return request;
    }
    {
      // The handles go before the parser that made them.
      XMLElement info = parser.getNodeForXQuery(u"/DriverInfo/RequestInfo");
      if (!info) {
        XMLElement root;
        if (!parser.getRootNode(root) || !parser.addChildToNode(u"RequestInfo", u"", root, info)) return request;
      }
      if (!parser.addChildToNode(u"InstallDir", installDir, info)) return request;
    }
    if (!parser.getXMLString(out)) return request;
  } catch (const dom::Error&) {
    return request;
  }
  return out;
}

// Takes either a bare product name or a whole request document, and returns an empty string when
// neither gives a usable name.
std::u16string productNameOf(const std::u16string& payload) {
  const std::u16string bare = trimmed(payload);
  if (isUsableName(bare)) return bare;
  XMLParser parser;
  if (!parser.initWithXMLString(payload)) return std::u16string();
  const std::u16string name = trimmed(textAt(parser, u"/DriverInfo/Product/Name"));
  return isUsableName(name) ? name : std::u16string();
}

// A bare name carries no version, so the result is empty. A version from a document is returned
// without a check of its form.
std::u16string productVersionOf(const std::u16string& payload) {
  if (isUsableName(trimmed(payload))) return std::u16string();
  XMLParser parser;
  if (!parser.initWithXMLString(payload)) return std::u16string();
  return trimmed(textAt(parser, u"/DriverInfo/Product/Version"));
}

// An empty path or an unreadable file returns false with problem untouched; problem is written
// only when the file was read and its content is wrong.
bool readUpdateDescription(const std::u16string& path, UpdateDescription& out, std::u16string* problem) {
  std::u16string text;
  if (path.empty() || !readTextFile(path, text)) return false;
  XMLParser parser;
  if (!parser.initWithXMLString(text)) {
    if (problem != nullptr) *problem = u"the update description " + path + u" is not an XML document";
    return false;
  }
  UpdateDescription update;
  update.version = trimmed(textAt(parser, u"/Update/Version"));
  update.notes = trimmed(textAt(parser, u"/Update/Notes"));
  if (!isDottedVersion(update.version)) {
    if (problem != nullptr) {
      *problem = u"the Version \"" + update.version + u"\" of the update description " + path +
                 u" is not a version: a version is dotted numbers, digits separated by single dots (1.0, 2.10.3)";
    }
    return false;
  }
  out = update;
  return true;
}

int compareVersions(const std::u16string& a, const std::u16string& b) {
  // Part by part as numbers of any length: leading zeros left out, the
  // longer number is the larger, numbers of one length compare as text.
  // Anything but a digit in a part is passed over (versions recorded
  // before the rule on versions held such parts).
  const auto part = [](const std::u16string& text, size_t& at) {
    std::u16string digits;
    for (; at < text.size() && text[at] != u'.'; ++at) {
      const char16_t c = text[at];
      // Zeros are dropped only while no other digit has been kept: "010" becomes "10", and "0"
      // becomes empty.
      if (c < u'0' || c > u'9' || (digits.empty() && c == u'0')) continue;
      digits += c;
    }
    // Stepping over the dot makes each round advance, so the loop below ends. Past the end of the
    // text the part is simply empty.
    if (at < text.size()) ++at;
    return digits;
  };
  size_t i = 0, j = 0;
  // The shorter version is filled up with empty parts, which equal zero: "1" and "1.0" compare as
  // 0. For "1.10" against "1.9" the second parts are "10" and "9", and the longer one wins, giving
  // 1.
  while (i < a.size() || j < b.size()) {
    const std::u16string x = part(a, i), y = part(b, j);
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    const int order = x.compare(y);
    if (order != 0) return order < 0 ? -1 : 1;
  }
  return 0;
}

}  // namespace draxel
