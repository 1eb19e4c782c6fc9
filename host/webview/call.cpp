#include "webview/call.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <zlib.h>

#include "common/utf8.h"

namespace kestrolin::webview {

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string prefix(const std::string& name, std::string_view key) {
  return "command " + name + ": argument " + std::string(key);
}

constexpr std::array<const char*, 0x20> kControls = {
    "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
    "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
    "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
    "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};

// The JSON text of a string, written as the JSON library writes it: the two characters that
// must be escaped and the control characters escaped, everything else as it is. A byte that is
// not part of well-formed UTF-8 (a file name's, say) is written as the lone surrogate
// U+DC80–U+DCFF that stands for it, as Python's "surrogateescape" does, so that it comes back
// unchanged (see parse_json_text). One pass with a table, for answers of several megabytes.
std::string json_string_text(std::string_view text) {
  const bool valid = is_valid_utf8(text);
  std::string out;
  out.reserve(text.size() + text.size() / 32 + 2);
  out.push_back('"');
  size_t plain = 0;  // start of the run of characters copied as they are
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      if (valid || c < 0x80) continue;
      const size_t length = utf8_sequence_length(text.substr(i));
      if (length > 0) {
        i += length - 1;
        continue;
      }
    }
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    if (c == '"') {
      out.append("\\\"");
    } else if (c == '\\') {
      out.append("\\\\");
    } else if (c < 0x20) {
      out.append(kControls[c]);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out.append("\\udc").push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out.push_back('"');
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code of the escape "\uXXXX" at text[i], or -1.
int escape_code_at(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int code = 0;
  for (size_t k = 2; k < 6; ++k) {
    const int v = hex_value(text[i + k]);
    if (v < 0) return -1;
    code = code * 16 + v;
  }
  return code;
}

// The bytes a string stood for, after parse_json_text's stand-ins: NUL NUL is a NUL, NUL and a
// character U+0080–U+00FF is that byte.
std::string restored(const std::string& text) {
  if (text.find('\0') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0' && i + 1 < text.size() && text[i + 1] == '\0') {
      out.push_back('\0');
      ++i;
    } else if (text[i] == '\0' && i + 2 < text.size()) {
      const auto lead = static_cast<unsigned char>(text[i + 1]);
      const auto tail = static_cast<unsigned char>(text[i + 2]);
      out.push_back(static_cast<char>(((lead & 0x1F) << 6) | (tail & 0x3F)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void restore(json& value) {
  if (value.is_string()) {
    value = restored(value.get_ref<const std::string&>());
  } else if (value.is_array()) {
    for (json& item : value) restore(item);
  } else if (value.is_object()) {
    json object = json::object();
    for (auto& [key, item] : value.items()) {
      restore(item);
      object[restored(key)] = std::move(item);
    }
    value = std::move(object);
  }
}

// `value` names `token` in its comma-separated list.
bool lists(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (HeaderLess::equal(item, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// Raw DEFLATE (RFC 1951) of one part of a body at zlib's fastest level; none when zlib fails. A
// part before the last ends with a full flush instead of the final block: at a byte's boundary,
// with nothing after it referring back to it, so that the parts one after another are one
// stream. A mebibyte at a time each way, which keeps every size within zlib's counts.
std::optional<std::string> deflated_part(std::string_view data, bool last) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  constexpr size_t kStep = size_t{1} << 20;
  std::string out;
  size_t given = 0;  // bytes of data handed to zlib
  bool done = false;
  while (!done) {
    if (z.avail_in == 0 && given < data.size()) {
      const size_t take = std::min(kStep, data.size() - given);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + given));
      z.avail_in = static_cast<uInt>(take);
      given += take;
    }
    const bool all = given == data.size();
    const size_t at = out.size();
    out.resize(at + kStep);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
    z.avail_out = static_cast<uInt>(kStep);
    const int status = deflate(&z, !all ? Z_NO_FLUSH : last ? Z_FINISH : Z_FULL_FLUSH);
    out.resize(at + kStep - z.avail_out);
    if (status != Z_OK && status != Z_STREAM_END) break;
    // A flush is complete once it leaves room unused.
    done = last ? status == Z_STREAM_END : all && z.avail_in == 0 && z.avail_out != 0;
  }
  deflateEnd(&z);
  if (!done) return std::nullopt;
  return out;
}

// A body longer than this is compressed in parts, each on a thread of its own: at zlib's fastest
// level a diff of 3.7 MB took 40 ms on one thread here, while the page waited for it.
constexpr size_t kPartBytes = size_t{1} << 20;
constexpr size_t kMostParts = 4;

// Raw DEFLATE of `data`, in parts of about a mebibyte compressed side by side; none when it comes
// out no smaller.
std::optional<std::string> deflated(std::string_view data) {
  const size_t count = std::clamp<size_t>(data.size() / kPartBytes, 1, kMostParts);
  const size_t size = data.size() / count;
  std::vector<std::optional<std::string>> parts(count);
  std::vector<std::thread> others;
  auto compress = [&](size_t k) {
    const size_t at = k * size;
    parts[k] = deflated_part(data.substr(at, k + 1 == count ? std::string_view::npos : size),
                             k + 1 == count);
  };
  size_t k = 1;
  try {
    for (; k < count; ++k) others.emplace_back(compress, k);
  } catch (const std::system_error&) {
    // No thread to be had: the rest here.
    for (; k < count; ++k) compress(k);
  }
  compress(0);
  for (std::thread& other : others) other.join();
  size_t total = 0;
  for (const auto& part : parts) {
    if (!part) return std::nullopt;
    total += part->size();
  }
  if (total >= data.size()) return std::nullopt;
  if (count == 1) return std::move(parts[0]);
  std::string out;
  out.reserve(total);
  for (const auto& part : parts) out += *part;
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
    parsed_ = parse_json_text(body_.empty() ? std::string_view("{}") : std::string_view(body_));
    if (parsed_->is_discarded()) {
      parsed_.reset();
      parse_failed_ = true;
    }
  }
  if (parse_failed_ && nested_deeper_than(body_, kMaxJsonDepth)) {
    *error = "command " + name_ + too_deep_text();
    return nullptr;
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

Result<std::string> Call::take_path(std::string_view key) const {
  auto path = take_string(key);
  if (!path) return path;
  if (auto fault = path_fault(path.value())) return fail(prefix(name_, key) + " " + *fault);
  return path;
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

void Call::resolve_bytes(std::string bytes, std::shared_ptr<const void> hold) {
  send({200, "application/octet-stream", std::move(bytes), "", std::move(hold)});
}

void Call::resolve_text(std::string text) {
  send({200, std::string(is_ascii(text) ? kAsciiTextType : kTextType), std::move(text)});
}

bool Call::takes_pieces() const { return header(kAcceptPiecesHeader) != nullptr; }

void Call::resolve_stream(std::string token) {
  send({200, std::string(kTextType), {}, "", {}, std::move(token)});
}

void Call::reject(const json& value) { send({400, "application/json", to_json_text(value)}); }

void Call::send(Reply reply) {
  if (!reply_) return;
  if (reply.body.size() > kCompressAboveBytes) {
    const std::string* accepted = header(kAcceptEncodingHeader);
    if (accepted && lists(*accepted, "deflate-raw")) {
      if (auto body = deflated(reply.body)) {
        reply.body = std::move(*body);
        reply.encoding = "deflate-raw";
      }
    }
  }
  std::exchange(reply_, nullptr)(std::move(reply));
}

std::string body_too_large_text() {
  return ": the call's body is larger than " + std::to_string(kMaxBodyBytes >> 20) +
         " MiB, the most a call may carry";
}

std::string too_deep_text() {
  return ": the call's arguments are nested more than " + std::to_string(kMaxJsonDepth) +
         " levels deep, the most a call may hold";
}

bool nested_deeper_than(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote perhaps
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::optional<std::string> path_fault(std::string_view path) {
  if (path.empty()) return "is empty";
  if (path.find('\0') != std::string_view::npos) {
    return "holds a NUL character, which no file name can hold";
  }
  return std::nullopt;
}

std::string page_value_script(std::string_view name, std::string_view json_text) {
  std::string script = "Object.defineProperty(window, '";
  script.append(name).append("', {value: Object.freeze(").append(json_text).append(")});");
  return script;
}

std::string to_json_text(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      return json_string_text(value.get_ref<const std::string&>());
    case json::value_t::array: {
      std::string out = "[";
      for (const json& item : value) {
        if (out.size() > 1) out += ',';
        out += to_json_text(item);
      }
      return out + "]";
    }
    case json::value_t::object: {
      std::string out = "{";
      for (const auto& [key, item] : value.items()) {
        if (out.size() > 1) out += ',';
        out.append(json_string_text(key)).append(":").append(to_json_text(item));
      }
      return out + "}";
    }
    default:
      return value.dump();
  }
}

json parse_json_text(std::string_view text) {
  if (nested_deeper_than(text, kMaxJsonDepth)) return json(json::value_t::discarded);
  // The library refuses lone surrogates. Each escape of one that stands for a byte becomes the
  // escapes of a NUL and of the byte's value as a character, a NUL's own escape becomes two;
  // restore() undoes both.
  std::string prepared;
  bool changed = false;
  bool in_string = false;
  size_t copied = 0;  // text before this is in `prepared`
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    const int code = escape_code_at(text, i);
    if (code >= 0xD800 && code <= 0xDBFF) {
      const int low = escape_code_at(text, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) i += 6;  // a pair: one character
      i += 5;
    } else if (code == 0 || (code >= 0xDC80 && code <= 0xDCFF)) {
      prepared.append(text.substr(copied, i - copied));
      prepared.append("\\u0000\\u00").append(text.substr(i + 4, 2));
      copied = i + 6;
      changed = true;
      i += 5;
    } else if (code >= 0) {
      i += 5;
    } else {
      ++i;  // a two-character escape
    }
  }
  if (!changed) return json::parse(text, nullptr, false);
  prepared.append(text.substr(copied));
  json value = json::parse(prepared, nullptr, false);
  if (!value.is_discarded()) restore(value);
  return value;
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
