// The router against a stand-in git that logs its arguments, in a sandboxed HOME.

#include "shell/command_router.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "shell/launch_args.h"

namespace kestrolin::shell {
namespace {

namespace fs = std::filesystem;
using webview::Call;
using webview::json;
using webview::Reply;

// Each test runs in a fresh /tmp directory holding home, config, bin and appdata. HOME,
// XDG_CONFIG_HOME, APPDATA and git's global config point into it, and PATH holds bin alone, so the
// only git the router finds is the script SetUp writes there.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/kestrolin-router-XXXXXX";
    root_ = mkdtemp(tmpl);
    for (const char* dir : {"home", "config", "bin", "appdata"}) fs::create_directory(root_ / dir);
    // Only PATH is restored by TearDown; the other variables keep their sandbox values.
    saved_path_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("GIT_CONFIG_GLOBAL", (root_ / "home/.gitconfig").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("APPDATA", (root_ / "appdata").c_str(), 1);
    setenv("PATH", (root_ / "bin").c_str(), 1);
    std::ofstream git(root_ / "bin/git");
    // The script appends each argument in brackets to git.log, ends the line with a newline and
    // prints "diff text". A run with arguments a and b therefore logs "[a][b]" and one line per
    // run.
    git << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> '"
        << (root_ / "git.log").string() << "'; done\necho >> '" << (root_ / "git.log").string()
        << "'\nprintf 'diff text\\n'\n";
    git.close();
    fs::permissions(root_ / "bin/git", fs::perms::owner_all);
    // The files the calls name, relative to the sandbox.
    saved_cwd_ = fs::current_path();
    // The calls use relative paths, which now resolve in the sandbox. TearDown moves back out
    // before removing the tree.
    fs::current_path(root_);
    fs::create_directory("r");
    // The name " l " checks that paths are not trimmed. Directory r lets "r/../x" reach x.
    for (const char* file : {"a", "b", " l ", "x"}) std::ofstream(root_ / file) << file;
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(root_);
  }

  // Returns "" when git never ran: the log file is then missing and nothing is read.
  std::string git_log() const {
    std::ifstream in(root_ / "git.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Replies as they come, from whichever thread gives them.
  struct Replies {
    // Guards got, which the router's thread fills while the test thread waits.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Reply> got;

    void add(Reply r) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(r));
      changed.notify_all();
    }
    // Waits until `count` have come (a minute at most, so that a lost answer fails the test).
    std::vector<Reply> wait(size_t count) {
      std::unique_lock lock(mutex);
      // Returns after the timeout too, so callers check the size. wait(0) returns at once with
      // what has come so far.
      changed.wait_for(lock, std::chrono::minutes(1), [&] { return got.size() >= count; });
      return got;
    }
  };

  Call make_call(const std::string& name, const std::string& body, std::shared_ptr<Replies> to,
                 const std::string& type = "application/json") {
    // The reply callback holds a shared_ptr to Replies, so a reply that comes late still finds
    // them alive.
    return Call(name, type, body, {}, {"about", "about", true},
                [to](Reply r) { to->add(std::move(r)); });
  }

  // Dispatches one call; `handled` tells whether the router took it. A call it takes is
  // answered later, from another thread; one it leaves is answered by no one until it ends.
  std::vector<Reply> dispatch(const std::string& name, const std::string& body, bool* handled,
                              const std::string& type = "application/json") {
    auto replies = std::make_shared<Replies>();
    {
      // The call lives only in this scope, so the no-reply check runs before the call ends.
      Call call = make_call(name, body, replies, type);
      *handled = dispatch_command(call);
      if (!*handled) {
        EXPECT_TRUE(replies->wait(0).empty()) << name;
        return {};
      }
    }
    // Blocks up to a minute for the one reply from the router's thread.
    return replies->wait(1);
  }

  Reply answer(const std::string& name, const std::string& body = "{}") {
    bool handled = false;
    auto replies = dispatch(name, body, &handled);
    EXPECT_TRUE(handled) << name;
    EXPECT_EQ(replies.size(), 1u) << name;
    // An empty Reply when nothing came lets the caller's checks fail instead of reading past the
    // end.
    return replies.empty() ? Reply{} : replies.front();
  }

  fs::path root_;
  fs::path saved_cwd_;
  std::string saved_path_;
};

TEST_F(RouterTest, EveryCommandIsAnsweredFromAnyWindow) {
  Reply diff =
      answer("run_git_diff", R"({"leftPath":"a","rightPath":"b","ignoreWhitespace":false})");
  EXPECT_EQ(diff.status, 200);
  // All-ASCII output is labelled us-ascii; output with other bytes is labelled utf-8, as in the
  // keepBytes test.
  EXPECT_EQ(diff.content_type, "text/plain; charset=us-ascii");
  EXPECT_EQ(diff.body, "diff text\n");

  // The body is not read: even text that is not JSON gets an answer. The sandbox's empty global
  // config reports nothing installed.
  Reply status = answer("check_git_status", "not even json");
  EXPECT_EQ(status.body, R"({"installed":false,"outdated":false})");

  Reply setup = answer("run_git_setup", R"({"ignored":[1,2]})");
  EXPECT_EQ(setup.status, 200) << setup.body;
  EXPECT_EQ(setup.body, "null");
  // The order matters: setup installs, status sees it, and remove undoes it.
  EXPECT_EQ(answer("check_git_status").body, R"({"installed":true,"outdated":false})");
  Reply removed = answer("remove_git_integration", "raw");
  EXPECT_EQ(removed.body, "null");
  EXPECT_EQ(answer("check_git_status").body, R"({"installed":false,"outdated":false})");

  Reply args = answer("get_launch_args");
  EXPECT_EQ(args.body, webview::to_json_text(launch_args()));
  // It holds at least the program's own path.
  EXPECT_GE(json::parse(args.body).size(), 1u);
}

TEST_F(RouterTest, OtherNamesAreLeftUnanswered) {
  // Each name differs from a command name by case, one character, surrounding whitespace,
  // separator or a plugin prefix; none may be handled.
  const char* names[] = {"",
                         "run_git_dif",
                         "run_git_diff ",
                         " run_git_diff",
                         "Run_git_diff",
                         "run_git_difF",
                         "run-git-diff",
                         "run_git_setuP",
                         "RUN_GIT_SETUP",
                         "get_launch_argz",
                         "get_launch_args\n",
                         "check_git_statuS",
                         "check_git_status_",
                         "remove_git_integratioN",
                         "remove_git_integration ",
                         "plugin:fs|read_text_file",
                         "get_launch_arg",
                         "run_git_diffs",
                         "x"};
  for (const char* name : names) {
    bool handled = true;
    dispatch(name, R"({"leftPath":"a","rightPath":"b","ignoreWhitespace":true})", &handled);
    EXPECT_FALSE(handled) << "[" << name << "]";
  }
  // No git may run for any of them.
  EXPECT_EQ(git_log(), "");
}

TEST_F(RouterTest, DiffArgumentsAreTakenInOrder) {
  const std::string kL = "command run_git_diff: argument leftPath ";
  const std::string kR = "command run_git_diff: argument rightPath ";
  const std::string kW = "command run_git_diff: argument ignoreWhitespace ";
  struct Case {
    std::string body;
    std::string error;
  };
  // Arguments are checked in the order leftPath, rightPath, ignoreWhitespace, and only the first
  // failure is reported. With rightPath ["b"] and ignoreWhitespace 1, only rightPath is named.
  // Keys are case-sensitive, and a body that is not an object is reported against leftPath.
  const Case cases[] = {
      {R"({})", kL + "is missing"},
      {R"({"leftPath":5})", kL + "must be a string, not a number"},
      {R"({"leftPath":null,"rightPath":null})", kL + "must be a string, not null"},
      {R"({"leftPath":"a"})", kR + "is missing"},
      {R"({"leftPath":"a","rightPath":["b"],"ignoreWhitespace":1})",
       kR + "must be a string, not an array"},
      {R"({"leftPath":"a","rightPath":"b"})", kW + "is missing"},
      {R"({"leftPath":"a","rightPath":"b","ignoreWhitespace":null})",
       kW + "must be a boolean, not null"},
      {R"({"leftPath":"a","rightPath":"b","ignoreWhitespace":0})",
       kW + "must be a boolean, not a number"},
      {R"({"leftPath":"a","rightPath":"b","ignoreWhitespace":"true"})",
       kW + "must be a boolean, not a string"},
      {R"({"LeftPath":"a","rightPath":"b","ignoreWhitespace":true})", kL + "is missing"},
      {R"(["a","b",true])", kL + "cannot be read: the arguments are not a JSON object"},
      {R"(nonsense)", kL + "cannot be read: the arguments are not a JSON object"},
      // The system would read a path only up to a NUL, and an empty one names nothing.
      {R"({"leftPath":"","rightPath":"b","ignoreWhitespace":false})", kL + "is empty"},
      {R"({"leftPath":"a","rightPath":"","ignoreWhitespace":false})", kR + "is empty"},
      {R"({"leftPath":"a\u0000zz","rightPath":"b","ignoreWhitespace":false})",
       kL + "holds a NUL character, which no file name can hold"},
      {R"({"leftPath":"a","rightPath":"\u0000","ignoreWhitespace":false})",
       kR + "holds a NUL character, which no file name can hold"},
  };
  for (const Case& c : cases) {
    Reply r = answer("run_git_diff", c.body);
    // A refusal is status 400 with the message as a JSON string.
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, webview::to_json_text(c.error)) << c.body;
  }
  bool handled = false;
  // A call carrying raw bytes is refused the same way, also against leftPath.
  auto raw = dispatch("run_git_diff", "bytes", &handled, "application/octet-stream");
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].body, webview::to_json_text(
                             kL + "cannot be read: the call carries raw bytes, not arguments"));
  EXPECT_EQ(git_log(), "") << "no git may run for a refused call";
}

TEST_F(RouterTest, DiffPassesPathsUnchangedAndIgnoresExtraMembers) {
  answer("run_git_diff",
         R"({"leftPath":" l ","rightPath":"r/../x","ignoreWhitespace":true,"extra":{"a":1}})");
  answer("run_git_diff", R"({"leftPath":"a","rightPath":"b","ignoreWhitespace":false})");
  // A path that names nothing is refused before git runs.
  Reply missing =
      answer("run_git_diff", R"({"leftPath":"nothing","rightPath":"b","ignoreWhitespace":false})");
  // Nothing is logged for this call: the missing path stops it before git runs.
  EXPECT_EQ(missing.body, "\"nothing does not exist\"");
  // The fixed arguments come first, then --ignore-all-space only when ignoreWhitespace is true,
  // then "--" so that neither path can be read as an option.
  EXPECT_EQ(git_log(),
            "[diff][--no-index][--no-ext-diff][--no-textconv][--unified=100000][--ignore-all-space]"
            "[--][ l ][r/../x]\n"
            "[diff][--no-index][--no-ext-diff][--no-textconv][--unified=100000][--][a][b]\n");
}

// git's output as the view shows it (a text answer, UTF-8 as it is), or, asked for with keepBytes,
// as git's own bytes: each that is not UTF-8 a lone surrogate of the answer's JSON.
TEST_F(RouterTest, DiffKeepsGitsBytesOnlyWhenAsked) {
  // The output holds byte 0xE9 alone and the incomplete pair E2 82, neither valid UTF-8.
  std::ofstream(root_ / "bin/git", std::ios::trunc) << "#!/bin/sh\nprintf '+caf\\351 \\342\\202\\n'\n";
  const std::string args = R"("leftPath":"a","rightPath":"b","ignoreWhitespace":false)";
  const std::string kK = "command run_git_diff: argument keepBytes ";
  const std::string kText = "text/plain; charset=utf-8";
  const std::string kJson = "application/json";
  struct Case {
    std::string more;
    int status;
    std::string type;
    std::string body;
  } cases[] = {
      {"", 200, kText, "+caf\xEF\xBF\xBD \xEF\xBF\xBD\n"},
      {R"(,"keepBytes":false)", 200, kText, "+caf\xEF\xBF\xBD \xEF\xBF\xBD\n"},
      {R"(,"keepBytes":true)", 200, kJson, R"("+caf\udce9 \udce2\udc82\n")"},
      {R"(,"keepBytes":1)", 400, kJson,
       webview::to_json_text(kK + "must be a boolean, not a number")},
      {R"(,"keepBytes":null)", 400, kJson,
       webview::to_json_text(kK + "must be a boolean, not null")},
  };
  for (const auto& c : cases) {
    Reply r = answer("run_git_diff", "{" + args + c.more + "}");
    EXPECT_EQ(r.status, c.status) << c.more;
    EXPECT_EQ(r.content_type, c.type) << c.more;
    EXPECT_EQ(r.body, c.body) << c.more;
  }
}

// The caller does not wait for git, and the answers come in the order of the calls.
TEST_F(RouterTest, CommandsRunAfterTheCallReturnsInTheOrderCalled) {
  const fs::path go = root_ / "go";
  std::ofstream git(root_ / "bin/git", std::ios::trunc);
  // It waits for the test's word (ten seconds at most, so that a router that waits for git
  // fails the test instead of hanging it).
  git << "#!/bin/sh\nn=0\nwhile [ ! -e '" << go.string() << "' ] && [ $n -lt 1000 ]; do\n"
      << "  sleep 0.01; n=$((n+1))\ndone\n"
      << "for last; do :; done\nprintf 'diff of %s\\n' \"${last##*/}\"\n";
  git.close();
  auto replies = std::make_shared<Replies>();
  const std::pair<std::string, std::string> calls[] = {
      {"run_git_diff", R"({"leftPath":"a","rightPath":"b","ignoreWhitespace":false})"},
      {"check_git_status", "{}"},
      {"run_git_diff", R"({"leftPath":"a","rightPath":"x","ignoreWhitespace":false})"},
      {"get_launch_args", "{}"},
  };
  for (const auto& [name, body] : calls) {
    Call call = make_call(name, body, replies);
    EXPECT_TRUE(dispatch_command(call)) << name;
  }
  // Nothing has come yet, not even the status and launch-args answers queued behind the first
  // diff.
  EXPECT_TRUE(replies->wait(0).empty()) << "answered before git ended";
  // Creating the file lets every waiting git run finish.
  std::ofstream{go};
  auto got = replies->wait(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].body, "diff of b\n");
  EXPECT_EQ(got[1].body, R"({"installed":false,"outdated":false})");
  EXPECT_EQ(got[2].body, "diff of x\n");
  EXPECT_EQ(got[3].body, webview::to_json_text(launch_args()));
}

// A path that is not UTF-8 comes from the page with each such byte as a lone surrogate escape,
// reaches git as its bytes, and goes back the same way in an error that names it.
TEST_F(RouterTest, PathsThatAreNotUtf8ReachGitAsTheirBytes) {
  std::ofstream(root_ / "caf\xe9") << "x";
  Reply ok = answer("run_git_diff",
                    R"({"leftPath":"caf\udce9","rightPath":"b","ignoreWhitespace":false})");
  EXPECT_EQ(ok.status, 200) << ok.body;
  // The log shows the raw byte, so the escape was turned back into it.
  EXPECT_EQ(git_log(),
            "[diff][--no-index][--no-ext-diff][--no-textconv][--unified=100000][--][caf\xe9][b]\n");
  Reply missing = answer("run_git_diff",
                         R"({"leftPath":"gone\udcff","rightPath":"b","ignoreWhitespace":false})");
  EXPECT_EQ(missing.status, 400);
  // The error names the path with the same escape it came in.
  EXPECT_EQ(missing.body, R"("gone\udcff does not exist")");
}

TEST_F(RouterTest, GitFailuresBecomeJsonStringRejections) {
  std::ofstream git(root_ / "bin/git", std::ios::trunc);
  // The script writes to stderr and exits with status 128.
  git << "#!/bin/sh\necho 'fatal: broken' >&2\nexit 128\n";
  git.close();
  Reply r = answer("run_git_diff", R"({"leftPath":"a","rightPath":"b","ignoreWhitespace":false})");
  EXPECT_EQ(r.status, 400);
  // The stderr text, trailing newline included, becomes the 400 body.
  EXPECT_EQ(r.body, "\"fatal: broken\\n\"");
}

}  // namespace
}  // namespace kestrolin::shell
