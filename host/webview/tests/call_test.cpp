#include "webview/call.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <vector>

namespace kestrolin::webview {
namespace {

struct Recorder {
  std::vector<Reply> replies;
  ReplyFn fn() {
    return [this](Reply r) { replies.push_back(std::move(r)); };
  }
};

Call make_call(Recorder& rec, std::string body, std::string type = "application/json",
               Headers headers = {}) {
  return Call("cmd", std::move(type), std::move(body), std::move(headers), {"main", "main", true},
              rec.fn());
}

// What raw DEFLATE bytes inflate to; empty when they are not a whole raw DEFLATE stream.
std::string inflated(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  int status = Z_OK;
  while (status == Z_OK) {
    char buffer[1 << 16];
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  return status == Z_STREAM_END && z.avail_in == 0 ? out : "";
}

TEST(CallTest, TakeStringAndBool) {
  struct Case {
    std::string body;
    std::string type;
    bool as_bool;
    std::optional<std::string> value;  // the string, or "true"/"false"
    std::string error;
  };
  const std::string json = "application/json";
  const std::vector<Case> cases = {
      {R"({"k":"x","other":1})", json, false, "x", ""},
      {R"({"k":""})", json, false, "", ""},
      {R"({"k":true})", json, true, "true", ""},
      {R"({"k":false})", json, true, "false", ""},
      {R"({})", json, false, std::nullopt, "command cmd: argument k is missing"},
      {R"({"K":"x"})", json, false, std::nullopt, "command cmd: argument k is missing"},
      {R"({"k":3})", json, false, std::nullopt,
       "command cmd: argument k must be a string, not a number"},
      {R"({"k":null})", json, false, std::nullopt,
       "command cmd: argument k must be a string, not null"},
      {R"({"k":"true"})", json, true, std::nullopt,
       "command cmd: argument k must be a boolean, not a string"},
      {R"({"k":1})", json, true, std::nullopt,
       "command cmd: argument k must be a boolean, not a number"},
      {R"([1])", json, false, std::nullopt,
       "command cmd: argument k cannot be read: the arguments are not a JSON object"},
      {R"({"k":)", json, false, std::nullopt,
       "command cmd: argument k cannot be read: the arguments are not a JSON object"},
      {"abc", "application/octet-stream", false, std::nullopt,
       "command cmd: argument k cannot be read: the call carries raw bytes, not arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Recorder rec;
    Call call = make_call(rec, c.body, c.type);
    if (c.as_bool) {
      auto v = call.take_bool("k");
      ASSERT_EQ(v.ok(), c.value.has_value());
      EXPECT_EQ(v ? (v.value() ? "true" : "false") : v.error(), v ? *c.value : c.error);
    } else {
      auto v = call.take_string("k");
      ASSERT_EQ(v.ok(), c.value.has_value());
      EXPECT_EQ(v ? v.value() : v.error(), v ? *c.value : c.error);
    }
    call.resolve(nullptr);
  }
}

TEST(CallTest, PathsAreNeitherEmptyNorCutShortByANul) {
  const std::string kNul = "holds a NUL character, which no file name can hold";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"k":"/tmp/a b"})", ""},
      {R"({"k":"\udc80"})", ""},
      {R"({"k":""})", "command cmd: argument k is empty"},
      {R"({"k":"/etc/passwd\u0000zz"})", "command cmd: argument k " + kNul},
      {R"({"k":"\u0000"})", "command cmd: argument k " + kNul},
      {R"({"k":1})", "command cmd: argument k must be a string, not a number"},
  };
  for (const auto& [body, error] : cases) {
    SCOPED_TRACE(body);
    Recorder rec;
    auto path = make_call(rec, body).take_path("k");
    EXPECT_EQ(path.ok() ? "" : path.error(), error);
  }
}

// The nesting is told from the bytes alone: brackets within strings, escaped quotes among them,
// do not count, and text that is no JSON is looked at all the same.
TEST(CallTest, NestingIsMeasuredWithoutParsing) {
  const std::tuple<std::string, size_t, bool> cases[] = {
      {"[[]]", 2, false},
      {"[[[]]]", 2, true},
      {R"({"a":{"b":[1]}})", 3, false},
      {R"({"a":{"b":[{}]}})", 3, true},
      {R"(["[[[[", "{{{{"])", 1, false},
      {R"(["\"[[[[\\", [[]]])", 3, false},
      {R"(["\"[[[[\\", [[[]]]])", 3, true},
      {"[]" + std::string(10, '['), 9, true},
      {"]]]]][[[", 3, false},
      {"[[[[", 3, true},
      {"", 0, false},
  };
  for (const auto& [text, limit, deeper] : cases) {
    EXPECT_EQ(nested_deeper_than(text, limit), deeper) << text << " beyond " << limit;
  }
  EXPECT_FALSE(parse_json_text(std::string(512, '[') + std::string(512, ']')).is_discarded());
  for (const char* leaf : {"", R"("\u0000")", R"("\udc80")"}) {
    EXPECT_TRUE(
        parse_json_text(std::string(100000, '[') + leaf + std::string(100000, ']')).is_discarded());
  }
  Recorder rec;
  auto deep = make_call(rec, R"({"k":)" + std::string(600, '[') + std::string(600, ']') + "}")
                  .take_string("k");
  EXPECT_EQ(deep.error(),
            "command cmd: the call's arguments are nested more than 512 levels deep, the most a "
            "call may hold");
}

TEST(CallTest, EmptyBodyIsAnEmptyRecord) {
  Recorder rec;
  Call call = make_call(rec, "");
  EXPECT_EQ(call.take_string("k").error(), "command cmd: argument k is missing");
  EXPECT_FALSE(call.take_value("k").value().has_value());
  call.resolve(nullptr);
}

TEST(CallTest, AnswersOnceWithJsonOrBytes) {
  Recorder rec;
  {
    Call call = make_call(rec, "{}");
    call.resolve(json{{"a", 1}});
    call.reject("late");  // ignored: the call has its answer
    Call b = make_call(rec, "{}");
    b.reject("bad \"thing\"");
    Call c = make_call(rec, "{}");
    c.resolve_bytes(std::string("\x00\xff", 2));
  }
  ASSERT_EQ(rec.replies.size(), 3u);
  EXPECT_EQ(rec.replies[0].status, 200);
  EXPECT_EQ(rec.replies[0].content_type, "application/json");
  EXPECT_EQ(rec.replies[0].body, R"({"a":1})");
  EXPECT_EQ(rec.replies[1].status, 400);
  EXPECT_EQ(rec.replies[1].body, R"("bad \"thing\"")");
  EXPECT_EQ(rec.replies[2].content_type, "application/octet-stream");
  EXPECT_EQ(rec.replies[2].body, std::string("\x00\xff", 2));
}

// A long answer is compressed for a page that takes it; the page inflates it to the very bytes
// it would have had. Short answers, pages that do not take it and bodies that do not get smaller
// go as they are.
TEST(CallTest, LongAnswersAreCompressedForAPageThatTakesThem) {
  // A diff of a long line whose bytes are not all UTF-8: its JSON text holds lone surrogates.
  std::string diff = "@@ -1 +1 @@\n-";
  std::mt19937 random(7);
  while (diff.size() < kCompressAboveBytes + 1000) {
    diff += "var x" + std::to_string(random() % 1000) + "=\"caf\xe9\";\t";
  }
  diff += "\n+\xff\xfe\n";
  std::string noise(kCompressAboveBytes + 1, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const std::string just_short(kCompressAboveBytes - 2, 'a');  // with its quotes: at the limit
  // Long enough to be compressed in several parts, one of them shorter than the others.
  std::string text;
  while (text.size() < 4 * kCompressAboveBytes + 12345) {
    text += " line " + std::to_string(random() % 100000) + " of a file\n";
  }
  const std::string beyond_ascii = text + "caf\xc3\xa9\n";
  // Compressed as a whole though one of its parts is not: it comes out smaller all the same.
  const std::string partly_noise = noise + noise + text;
  const Headers takes = {{"kestrolin-accept-encoding", "gzip, Deflate-Raw"}};

  const std::string json_type = "application/json", bytes_type = "application/octet-stream";
  struct Case {
    const char* what;
    Headers headers;
    std::function<void(Call&)> answer;
    int status;
    std::string type;
    std::string expected;  // the body as the page has it in the end
    bool compressed;
  };
  const std::vector<Case> cases = {
      {"long JSON", takes, [&](Call& c) { c.resolve(diff); }, 200, json_type, to_json_text(diff),
       true},
      {"long rejection", takes, [&](Call& c) { c.reject(diff); }, 400, json_type,
       to_json_text(diff), true},
      {"long bytes", takes, [&](Call& c) { c.resolve_bytes(diff); }, 200, bytes_type, diff, true},
      {"not taken", {{"Kestrolin-Accept-Encoding", "gzip"}}, [&](Call& c) { c.resolve(diff); },
       200, json_type, to_json_text(diff), false},
      {"no header", {}, [&](Call& c) { c.resolve(diff); }, 200, json_type, to_json_text(diff),
       false},
      {"short", takes, [&](Call& c) { c.resolve(just_short); }, 200, json_type,
       to_json_text(just_short), false},
      {"no smaller", takes, [&](Call& c) { c.resolve_bytes(noise); }, 200, bytes_type, noise,
       false},
      {"long text, ASCII", takes, [&](Call& c) { c.resolve_text(text); }, 200,
       std::string(kAsciiTextType), text, true},
      {"long text beyond ASCII", takes, [&](Call& c) { c.resolve_text(beyond_ascii); }, 200,
       std::string(kTextType), beyond_ascii, true},
      {"partly noise", takes, [&](Call& c) { c.resolve_bytes(partly_noise); }, 200, bytes_type,
       partly_noise, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder rec;
    {
      Call call = make_call(rec, "{}", json_type, c.headers);
      c.answer(call);
    }
    ASSERT_EQ(rec.replies.size(), 1u);
    const Reply& reply = rec.replies[0];
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.content_type, c.type);
    EXPECT_EQ(reply.encoding, c.compressed ? "deflate-raw" : "");
    if (c.compressed) {
      EXPECT_LT(reply.body.size(), c.expected.size() / 2);
      EXPECT_TRUE(inflated(reply.body) == c.expected);
    } else {
      EXPECT_TRUE(reply.body == c.expected);
    }
  }
}

TEST(CallTest, UnansweredCallIsRejectedOnceAfterMoves) {
  Recorder rec;
  {
    Call call = make_call(rec, "{}");
    Call moved(std::move(call));
    Call again(std::move(moved));
  }
  ASSERT_EQ(rec.replies.size(), 1u);
  EXPECT_EQ(rec.replies[0].status, 400);
  EXPECT_EQ(rec.replies[0].body, R"("command cmd ended without an answer")");
}

TEST(CallTest, HeadersIgnoreCase) {
  Recorder rec;
  Call call("cmd", "Application/Octet-Stream", "x", {{"Path", "a%20b"}}, {}, rec.fn());
  ASSERT_NE(call.header("path"), nullptr);
  EXPECT_EQ(*call.header("PATH"), "a%20b");
  EXPECT_EQ(call.header("options"), nullptr);
  EXPECT_TRUE(call.raw());
  call.resolve(nullptr);
}

// A file name need not be UTF-8: each byte that is not part of well-formed UTF-8 crosses the
// channel as the lone surrogate U+DC80–U+DCFF that stands for it, and comes back as that byte.
TEST(CallTest, BytesThatAreNotUtf8CrossAsLoneSurrogates) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"a\xff", R"("a\udcff")"},
      {"/home/u/caf\xe9.txt", R"("/home/u/caf\udce9.txt")"},
      {"\xc3", R"("\udcc3")"},                      // a sequence cut short
      {"\xe2\x82\x28", R"("\udce2\udc82(")"},       // a bad continuation
      {"\xed\xa0\x80", R"("\udced\udca0\udc80")"},  // an encoded surrogate is no UTF-8
      {"\xc0\xaf", R"("\udcc0\udcaf")"},            // an overlong form
      {"ok \xc3\xa9 \xf0\x9f\x98\x80", "\"ok \xc3\xa9 \xf0\x9f\x98\x80\""},
      {"nul\0\xe9\0"s, R"("nul\u0000\udce9\u0000")"},
      {"\x01\xfe\"\\", R"("\u0001\udcfe\"\\")"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(to_json_text(bytes), text);
    const json back = parse_json_text(text);
    ASSERT_TRUE(back.is_string()) << text;
    EXPECT_EQ(back.get<std::string>(), bytes) << text;
  }
  // Within records and lists, keys too, as JSON.stringify writes them.
  const json record = {
      {"leftPath", "/a/\xe9.txt"}, {"list", {"\xff", 1, true, nullptr}}, {"k\xe9y", "v"}};
  EXPECT_EQ(to_json_text(record),
            R"({"k\udce9y":"v","leftPath":"/a/\udce9.txt","list":["\udcff",1,true,null]})");
  EXPECT_EQ(parse_json_text(to_json_text(record)), record);
  EXPECT_EQ(parse_json_text(R"({"path":"/x/caf\uDCE9.txt","n":1.5})"),
            (json{{"path", "/x/caf\xe9.txt"}, {"n", 1.5}}));
}

TEST(CallTest, ParsedJsonKeepsEveryOtherEscape) {
  const std::pair<const char*, json> cases[] = {
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},  // a pair is one character
      {R"("\\udce9")", "\\udce9"},                // an escaped backslash, then letters
      {R"("\u0000x")", std::string("\0x", 2)},
      {R"("\u00e9\t")", "\xc3\xa9\t"},
      {R"(["\udce9", "\"\udcff\""])", json::array({"\xe9", "\"\xff\""})},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_json_text(text), value) << text;
  // What is not JSON stays refused, and so do other lone surrogates.
  for (const char* text : {R"("\ud800")", R"("\udc7f")", R"("\udce9)", "nonsense", R"({"a":)"}) {
    EXPECT_TRUE(parse_json_text(text).is_discarded()) << text;
  }
}

// A string's JSON text is written exactly as the JSON library writes it.
TEST(CallTest, JsonTextOfStringsMatchesTheLibrary) {
  std::string controls;
  for (char c = 0; c < 0x20; ++c) controls.push_back(c);
  const std::string cases[] = {
      "",
      "plain",
      controls,
      "quote \" backslash \\ slash / delete \x7f",
      "@@ -1,3 +1,3 @@\n-a\tb\r\n+\"c\"\n \\ No newline at end of file\n",
      "\xC3\xA4\xE2\x80\x94\xF0\x9F\x98\x80\xE2\x80\xA8",
      "ends with a control\x1f",
      std::string(100000, 'x') + "\n\"" + std::string(3, '\0'),
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(to_json_text(text), json(text).dump(-1, ' ', false)) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace kestrolin::webview
