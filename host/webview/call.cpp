#include "webview/call.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "common/utf8.h"

namespace kestrolin::webview {

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string prefix(const std::string& name, std::string_view key) {
  return "command " + name + ": argument " + std::string(key);
}

// The JSON text of a well-formed UTF-8 string, written as the JSON library writes it: the two
// characters that must be escaped and the control characters escaped, everything else as it is.
// One pass with a table, for answers of several megabytes (a comparison's diff).
std::string json_string_text(std::string_view text) {
  static constexpr std::array<const char*, 0x20> kControls = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  std::string out;
  out.reserve(text.size() + text.size() / 32 + 2);
  out.push_back('"');
  size_t plain = 0;  // start of the run of characters copied as they are
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    if (c == '"') {
      out.append("\\\"");
    } else if (c == '\\') {
      out.append("\\\\");
    } else {
      out.append(kControls[c]);
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out.push_back('"');
  return out;
}

}  // namespace

bool HeaderLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

bool HeaderLess::equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

Call::Call(std::string name, std::string content_type, std::string body, Headers headers,
           CallOrigin origin, ReplyFn reply)
    : name_(std::move(name)),
      content_type_(std::move(content_type)),
      body_(std::move(body)),
      headers_(std::move(headers)),
      origin_(std::move(origin)),
      reply_(std::move(reply)) {}

Call::Call(Call&& other) noexcept
    : name_(std::move(other.name_)),
      content_type_(std::move(other.content_type_)),
      body_(std::move(other.body_)),
      headers_(std::move(other.headers_)),
      origin_(std::move(other.origin_)),
      reply_(std::exchange(other.reply_, nullptr)),
      parsed_(std::move(other.parsed_)),
      parse_failed_(other.parse_failed_) {}

Call::~Call() {
  if (reply_) reject("command " + name_ + " ended without an answer");
}

bool Call::raw() const {
  std::string_view type = content_type_;
  type = type.substr(0, type.find(';'));
  return HeaderLess::equal(type, "application/octet-stream");
}

const std::string* Call::header(std::string_view name) const {
  auto it = headers_.find(name);
  return it == headers_.end() ? nullptr : &it->second;
}

const json* Call::record(std::string_view key, std::string* error) const {
  if (raw()) {
    *error = prefix(name_, key) + " cannot be read: the call carries raw bytes, not arguments";
    return nullptr;
  }
  if (!parsed_ && !parse_failed_) {
    parsed_ = json::parse(body_.empty() ? std::string_view("{}") : std::string_view(body_), nullptr,
                          false);
    if (parsed_->is_discarded()) {
      parsed_.reset();
      parse_failed_ = true;
    }
  }
  if (!parsed_ || !parsed_->is_object()) {
    *error = prefix(name_, key) + " cannot be read: the arguments are not a JSON object";
    return nullptr;
  }
  return &*parsed_;
}

Result<std::string> Call::take_string(std::string_view key) const {
  std::string error;
  const json* args = record(key, &error);
  if (!args) return fail(error);
  auto it = args->find(key);
  if (it == args->end()) return fail(prefix(name_, key) + " is missing");
  if (!it->is_string()) {
    return fail(prefix(name_, key) + " must be a string, not " + std::string(json_type_name(*it)));
  }
  return it->get<std::string>();
}

Result<bool> Call::take_bool(std::string_view key) const {
  std::string error;
  const json* args = record(key, &error);
  if (!args) return fail(error);
  auto it = args->find(key);
  if (it == args->end()) return fail(prefix(name_, key) + " is missing");
  if (!it->is_boolean()) {
    return fail(prefix(name_, key) + " must be a boolean, not " + std::string(json_type_name(*it)));
  }
  return it->get<bool>();
}

Result<std::optional<json>> Call::take_value(std::string_view key) const {
  std::string error;
  const json* args = record(key, &error);
  if (!args) return fail(error);
  auto it = args->find(key);
  if (it == args->end()) return std::optional<json>();
  return std::optional<json>(*it);
}

void Call::resolve(const json& value) { send({200, "application/json", to_json_text(value)}); }

void Call::resolve_bytes(std::string bytes) {
  send({200, "application/octet-stream", std::move(bytes)});
}

void Call::reject(const json& value) { send({400, "application/json", to_json_text(value)}); }

void Call::send(Reply reply) {
  if (!reply_) return;
  std::exchange(reply_, nullptr)(std::move(reply));
}

std::string to_json_text(const json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (is_valid_utf8(text)) return json_string_text(text);
  }
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string_view json_type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "a number";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    default:
      return "a value of another kind";
  }
}

}  // namespace kestrolin::webview
