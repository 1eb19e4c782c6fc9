#pragma once
// One command call of a page: its name, the calling web view, the argument record or raw body,
// and the answer, given exactly once. A Call may move to another thread; answers are delivered
// on the main thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace kestrolin::webview {

using json = nlohmann::json;

// Where the call came from, taken from the requesting web view.
struct CallOrigin {
  std::string window;   // the window's label
  std::string webview;  // the web view's label
  bool local = false;   // the page is served from the program's own files
};

struct Reply {
  int status = 200;  // 200 resolves the call, anything else rejects it
  std::string content_type;  // of the answer itself, also when its body is compressed
  std::string body;
  std::string encoding = {};  // "deflate-raw" when the body is compressed, else empty
  std::shared_ptr<const void> hold = {};  // kept until the body has been handed over whole
  std::string stream = {};  // the token of the stream that carries the text, when one does
};

// A page that can inflate a compressed answer says so with this request header, whose value
// names the encodings it takes ("deflate-raw"); the answer says how its body is encoded with
// kEncodingHeader.
inline constexpr const char* kAcceptEncodingHeader = "Kestrolin-Accept-Encoding";
inline constexpr const char* kEncodingHeader = "Kestrolin-Encoding";
// A page that takes a text answer in pieces (see text_stream.h) says so with this request header;
// such an answer has an empty body and the stream's token in kStreamHeader.
inline constexpr const char* kAcceptPiecesHeader = "Kestrolin-Accept-Pieces";
inline constexpr const char* kStreamHeader = "Kestrolin-Stream";
// The type of a text answer (`Call::resolve_text`), and of one that is ASCII alone: the page
// decodes that byte for character, into the engine's strings of one byte per character (its UTF-8
// decoder makes two of each).
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";
inline constexpr std::string_view kAsciiTextType = "text/plain; charset=us-ascii";
// An answer's body longer than this is compressed for a page that takes it: the engine hands a
// body to the page in small pieces, each costing the page's thread about the same whatever it
// holds, so fewer bytes keep the page drawing while a long answer arrives.
inline constexpr size_t kCompressAboveBytes = size_t{1} << 20;

// Delivers the reply; may be called on any thread.
using ReplyFn = std::function<void(Reply)>;

// Header names are matched without regard to ASCII case.
struct HeaderLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
  static bool equal(std::string_view a, std::string_view b);
};
using Headers = std::map<std::string, std::string, HeaderLess>;

class Call {
 public:
  Call(std::string name, std::string content_type, std::string body, Headers headers,
       CallOrigin origin, ReplyFn reply);
  Call(Call&&) noexcept;
  Call& operator=(Call&&) = delete;
  ~Call();  // a call left unanswered is rejected, so the page always gets an answer

  const std::string& name() const { return name_; }
  const CallOrigin& origin() const { return origin_; }

  // The body is raw bytes (application/octet-stream), not an argument record.
  bool raw() const;
  const std::string& body() const { return body_; }
  // The body, moved out of the call.
  std::string take_body() { return std::move(body_); }
  const std::string* header(std::string_view name) const;

  // Member `key` of the argument record, which must be a JSON string / boolean. A failure is
  // the channel's rejection text naming the command, the key and the reason.
  Result<std::string> take_string(std::string_view key) const;
  // A string member that names a file: not empty and without a NUL, which would cut the path
  // short for the system.
  Result<std::string> take_path(std::string_view key) const;
  Result<bool> take_bool(std::string_view key) const;
  // Member `key` of any type; none when absent. Fails only when there is no JSON object.
  Result<std::optional<json>> take_value(std::string_view key) const;

  // The answer, compressed by the thread that gives it when it is long and the page takes
  // compressed answers.
  void resolve(const json& value);
  // `hold` goes with the bytes until they have been handed over (a lease of a ByteBudget).
  void resolve_bytes(std::string bytes, std::shared_ptr<const void> hold = {});
  // A text answer: well-formed UTF-8 sent as it is, which the page takes without a JSON parse
  // (a 100 MB string held the page's thread for seconds in one JSON.parse).
  void resolve_text(std::string text);
  // The page takes a text answer in pieces.
  bool takes_pieces() const;
  // A text answer whose pieces the page takes from the stream under `token`.
  void resolve_stream(std::string token);
  void reject(const json& value);
  bool answered() const { return !reply_; }

 private:
  const json* record(std::string_view key, std::string* error) const;
  void send(Reply reply);

  std::string name_;
  std::string content_type_;
  std::string body_;
  Headers headers_;
  CallOrigin origin_;
  ReplyFn reply_;
  mutable std::optional<json> parsed_;  // the argument record, parsed on first use
  mutable bool parse_failed_ = false;
};

// The largest body a call may carry: a file's bytes for the write, at most what a read takes.
inline constexpr size_t kMaxBodyBytes = size_t{256} << 20;
// What a call with a larger body is rejected with, after "command <name>".
std::string body_too_large_text();

// The deepest nesting of arrays and objects that a call's arguments may have. Parsing them,
// restoring their bytes, copying and writing them all go down the nesting on the stack, so a
// deeper body is refused before any of that: by a look at its bytes alone.
inline constexpr size_t kMaxJsonDepth = 512;
// What a call with arguments nested deeper is rejected with, after "command <name>".
std::string too_deep_text();

// JSON text with arrays and objects nested deeper than `limit` (brackets within strings do not
// count). One pass over the bytes; the text need not be well-formed.
bool nested_deeper_than(std::string_view text, size_t limit);

// What is wrong with a path given to a command, after its name: "is empty", or that it holds a
// NUL; none when nothing is.
std::optional<std::string> path_fault(std::string_view path);

// JSON text that never throws. A byte of a string that is not part of well-formed UTF-8 is
// written as the lone surrogate escape "\udc80"–"\udcff" that stands for it, so a file name
// that is not UTF-8 reaches the page whole.
std::string to_json_text(const json& value);

// A page script that makes `window[name]` the frozen value that the JSON text stands for.
std::string page_value_script(std::string_view name, std::string_view json_text);

// Parses JSON text as the page writes it (JSON.stringify): an escape "\udc80"–"\udcff" of a
// lone surrogate becomes the byte it stands for, the reverse of to_json_text. A discarded value
// when the text is no JSON or is nested deeper than kMaxJsonDepth.
json parse_json_text(std::string_view text);

// "null", "a boolean", "a number", "a string", "an array", "an object".
std::string_view json_type_name(const json& value);

}  // namespace kestrolin::webview
