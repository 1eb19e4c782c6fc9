#include "webview/call.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kestrolin::webview {
namespace {

struct Recorder {
  std::vector<Reply> replies;
  ReplyFn fn() {
    return [this](Reply r) { replies.push_back(std::move(r)); };
  }
};

Call make_call(Recorder& rec, std::string body, std::string type = "application/json") {
  return Call("cmd", std::move(type), std::move(body), {}, {"main", "main", true}, rec.fn());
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

TEST(CallTest, JsonTextNeverThrowsOnInvalidUtf8) {
  EXPECT_EQ(to_json_text(std::string("a\xff")), "\"a\xEF\xBF\xBD\"");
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
