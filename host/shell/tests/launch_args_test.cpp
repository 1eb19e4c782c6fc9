/*
 * Tests how the launch arguments are read and used: splitting a NUL-separated command line, the
 * process's own arguments, the page script that carries them, and picking the merged file and the
 * left/right pair out of the --merged, --local and --remote options.
 */
#include "shell/launch_args.h"

#include <gtest/gtest.h>

#include "webview/call.h"

namespace kestrolin::shell {
namespace {

using Args = std::vector<std::string>;

TEST(LaunchArgsTest, SplitsCmdline) {
  using namespace std::string_literals;
  // Each argument ends in a NUL. An empty argument between two NULs is kept, a last argument
  // without its NUL still counts, and empty input gives no arguments at all.
  EXPECT_EQ(split_cmdline("/usr/bin/kestrolin\0"s), Args{"/usr/bin/kestrolin"});
  EXPECT_EQ(split_cmdline("k\0--local\0\0a b\0"s), (Args{"k", "--local", "", "a b"}));
  EXPECT_EQ(split_cmdline("k\0x"s), (Args{"k", "x"}));
  EXPECT_EQ(split_cmdline(""), Args{});
}

TEST(LaunchArgsTest, OwnArgumentsComeFirstAndWhole) {
  Args args = launch_args();
  ASSERT_FALSE(args.empty());
  // The first argument is the process's own path, so it holds the test binary's name, shell_tests.
  EXPECT_NE(args[0].find("shell_tests"), std::string::npos);
}

TEST(LaunchArgsTest, ScriptCarriesEveryArgumentWhole) {
  // A quote, a line separator, a byte that is not UTF-8 and an empty argument.
  Args args{"/usr/bin/kestrolin", "--local", "/tmp/it's \xe2\x80\xa8 a\xff.txt", ""};
  // The quote, the line separator, the 0xff byte and the empty argument must all come back
  // unchanged through the JSON literal in the script.
  std::string script = launch_args_script(args);
  const std::string head = "Object.defineProperty(window, '__KESTROLIN_LAUNCH_ARGS__', "
                           "{value: Object.freeze(";
  ASSERT_EQ(script.rfind(head, 0), 0u) << script;
  ASSERT_TRUE(script.ends_with(")});")) << script;
  // The literal is what lies between the fixed head and the four-character tail ")});".
  std::string literal = script.substr(head.size(), script.size() - head.size() - 4);
  // The 0xff byte must not appear raw in the literal, yet it must parse back to the same argument.
  EXPECT_EQ(literal.find('\xff'), std::string::npos);
  EXPECT_EQ(webview::parse_json_text(literal).get<Args>(), args);
}

TEST(LaunchArgsTest, MergedFile) {
  struct Case {
    Args args;
    std::optional<std::string> merged;
  };
  // The first --merged wins, and its value is the next argument even when that looks like an
  // option. A trailing --merged has no value. The option is matched case-sensitively, and the "="
  // form is not read.
  const Case cases[] = {
      {{"k", "--local", "/l", "--remote", "/r", "--base", "/b", "--merged", "/m"}, "/m"},
      {{"k", "--merged", "/first", "--merged", "/second"}, "/first"},
      {{"k", "--merged", "--local"}, "--local"},
      {{"k", "--merged"}, std::nullopt},
      {{"k", "--MERGED", "/m"}, std::nullopt},
      {{"k", "--merged=/m"}, std::nullopt},
      {{"k"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(merged_launch_file(c.args), c.merged);
}

// The pair the page compares at launch, read by the page's own rules.
TEST(LaunchArgsTest, LaunchComparison) {
  struct Case {
    Args args;
    std::optional<std::pair<std::string, std::string>> pair;
  };
  // The first --local wins, and values are taken verbatim, even "--remote". An empty left path or
  // a missing remote gives no pair. A non-empty --merged value also gives no pair, while an empty
  // or absent one leaves the pair.
  const Case cases[] = {
      {{"k", "--local", "/l", "--remote", "/r"}, {{"/l", "/r"}}},
      {{"k", "--remote", "/r", "--local", "/l", "--base", "/b"}, {{"/l", "/r"}}},
      {{"k", "--local", "/1", "--local", "/2", "--remote", "/r"}, {{"/1", "/r"}}},
      {{"k", "--local", "--remote", "--remote", "/r"}, {{"--remote", "--remote"}}},
      {{"k", "--local", "", "--remote", "/r"}, std::nullopt},
      {{"k", "--local", "/l", "--remote"}, std::nullopt},
      {{"k", "--local", "/l"}, std::nullopt},
      {{"k", "--local", "/l", "--remote", "/r", "--merged", "/m"}, std::nullopt},
      {{"k", "--local", "/l", "--remote", "/r", "--merged", ""}, {{"/l", "/r"}}},
      {{"k", "--local", "/l", "--remote", "/r", "--merged"}, {{"/l", "/r"}}},
      {{"k"}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto pair = launch_comparison(c.args);
    ASSERT_EQ(pair.has_value(), c.pair.has_value()) << c.args.size();
    if (pair) {
      EXPECT_EQ(std::make_pair(pair->left, pair->right), *c.pair);
    }
  }
}

}  // namespace
}  // namespace kestrolin::shell
