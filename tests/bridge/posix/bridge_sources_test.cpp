// The bridge's sources and README as a reader meets them: no two parts of
// the bridge use each other's names in a loop, and README's lists of the
// outcome events' kinds and fields are the table's. Text of the source tree,
// read once; POSIX only, for the files are the same for both builds.
#include <dirent.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "bridge/outcome_event.h"

namespace bridgetest {
namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The parts of src/<subsystem> (a part is a .h and its .cpp) and the parts
// of the same subsystem each one includes the header of.
std::map<std::string, std::set<std::string>> partUses(const std::string& subsystem) {
  const std::string folder = std::string(VESKIN_SOURCE_DIR) + "/src/" + subsystem;
  std::map<std::string, std::set<std::string>> uses;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    ADD_FAILURE() << "cannot list " << folder;
    return uses;
  }
  const std::regex source(R"((.+)\.(h|cpp))");
  const std::regex include("#include \"" + subsystem + "/([a-z_]+)\\.h\"");
  while (dirent* entry = ::readdir(dir)) {
    std::smatch m;
    const std::string name = entry->d_name;
    if (!std::regex_match(name, m, source)) continue;
    const std::string part = m[1].str();
    uses[part];
    const std::string text = readText(folder + "/" + name);
    for (std::sregex_iterator i(text.begin(), text.end(), include), end; i != end; ++i) {
      if ((*i)[1].str() != part) uses[part].insert((*i)[1].str());
    }
  }
  ::closedir(dir);
  return uses;
}

// The loops among the parts: each as "a -> b -> a".
std::vector<std::string> loopsAmong(const std::map<std::string, std::set<std::string>>& uses) {
  std::vector<std::string> loops;
  // Depth-first; a part met again while still on the path closes a loop.
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& part) {
    state[part] = 1;
    path.push_back(part);
    const auto found = uses.find(part);
    if (found != uses.end()) {
      for (const std::string& next : found->second) {
        if (state[next] == 1) {
          std::string loop;
          for (auto i = std::find(path.begin(), path.end(), next); i != path.end(); ++i) loop += *i + " -> ";
          loops.push_back(loop + next);
        } else if (state[next] == 0) {
          visit(next);
        }
      }
    }
    path.pop_back();
    state[part] = 2;
  };
  for (const auto& part : uses) {
    if (state[part.first] == 0) visit(part.first);
  }
  return loops;
}

TEST(BridgeSources, NoPartsUseEachOthersNamesInALoop) {
  const std::map<std::string, std::set<std::string>> uses = partUses("bridge");
  ASSERT_TRUE(uses.count("outcome_event") && uses.count("event_relay") && uses.count("application_context"));
  for (const std::string& loop : loopsAmong(uses)) ADD_FAILURE() << "a loop: " << loop;
  // The outcome value stands on its own: neither the context nor the relay.
  EXPECT_EQ(0u, uses.at("outcome_event").count("application_context"));
  EXPECT_EQ(0u, uses.at("outcome_event").count("event_relay"));
}

// The logging library's parts depend one way: the record and the file side
// below the targets, the targets below the registry and the logger.
TEST(LoggingSources, NoPartsUseEachOthersNamesInALoop) {
  const std::map<std::string, std::set<std::string>> uses = partUses("logging");
  ASSERT_TRUE(uses.count("log_record") && uses.count("log_targets") && uses.count("logger"));
  for (const std::string& loop : loopsAmong(uses)) ADD_FAILURE() << "a loop: " << loop;
}

const char* levelWords(platform::SystemLogLevel level) {
  switch (level) {
    case platform::SystemLogLevel::Error: return "Error | err (3)";
    case platform::SystemLogLevel::Warning: return "Warning | warning (4)";
    default: return "Information | info (6)";
  }
}

std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t begin = text.find(from);
  if (begin == std::string::npos) return "(no " + from + ")";
  const size_t end = text.find(to, begin);
  if (end == std::string::npos) return "(no " + to + ")";
  return text.substr(begin + from.size(), end - begin - from.size());
}

// README's two lists are made from the table as below; when a field or a
// kind is added, the test prints the text README must hold.
TEST(BridgeSources, ReadmeListsTheTablesFieldsAndKinds) {
  const std::string readme = readText(std::string(VESKIN_SOURCE_DIR) + "/README.md");
  std::string fields = "\n| # | field | Summary.htm | value |\n|---|---|---|---|\n";
  for (size_t i = 0; i < kOutcomeFieldCount; ++i) {
    fields += "| " + std::to_string(i + 1) + " | `" + kOutcomeFields[i].name + "` | " + kOutcomeFields[i].label +
              " | " + kOutcomeFields[i].description + " |\n";
  }
  EXPECT_EQ(fields, between(readme, "<!-- outcome fields: made from src/bridge/outcome_fields.def -->",
                            "<!-- end of outcome fields -->"));
  std::string kinds = "\n| event id | Windows level | syslog severity | MSGID | outcome |\n|---|---|---|---|---|\n";
  for (size_t i = 0; i < kOutcomeKindCount; ++i) {
    const OutcomeKindInfo& k = kOutcomeKinds[i];
    kinds += "| " + std::to_string(static_cast<uint32_t>(k.kind)) + " | " + levelWords(k.level) + " | `" + k.msgId +
             "` | " + k.description + " |\n";
  }
  EXPECT_EQ(kinds, between(readme, "<!-- outcome kinds: made from src/bridge/outcome_fields.def -->",
                           "<!-- end of outcome kinds -->"));
}

}  // namespace
}  // namespace bridgetest
