// json_text.h - JSON texts for veskin-host's machine-readable output: a
// UTF-8 string as a JSON string literal, lists of them, and an object built
// member by member.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

// "..." with the quote, the backslash and every control character escaped.
// Bytes that are no UTF-8 become U+FFFD, so the output is always valid JSON.
std::string jsonString(const std::string& utf8);
// The same without the quotes, appended to out.
void appendJsonStringBody(std::string& out, std::string_view utf8);
std::string jsonList(const std::vector<std::string>& items);

// Members in the order they are added; values are JSON texts already.
class JsonObject {
 public:
  JsonObject& raw(const std::string& name, const std::string& json);
  JsonObject& text(const std::string& name, const std::string& utf8) { return raw(name, jsonString(utf8)); }
  JsonObject& number(const std::string& name, long long value) { return raw(name, std::to_string(value)); }
  JsonObject& flag(const std::string& name, bool value) { return raw(name, value ? "true" : "false"); }
  std::string str() const { return body_.empty() ? "{}" : body_ + "}"; }

 private:
  std::string body_;
};

}  // namespace host
