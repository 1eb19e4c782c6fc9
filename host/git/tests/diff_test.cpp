#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/tests/private_mount.h"
#include "common/utf8.h"
#include "git/diff_prefetch.h"
#include "git/git_bridge.h"
#include "git_env.h"

namespace kestrolin::git {
namespace {

using testing::GitSandbox;

// Runs in the sandbox, where the files "a", "b", "L" and "R" exist, so that stand-in gits can be
// given short relative paths.
class DiffTest : public GitSandbox {
 protected:
  void SetUp() override {
    GitSandbox::SetUp();
    for (const char* name : {"a", "b", "L", "R"}) write(name, std::string(name) + "\n");
    saved_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
  }
  void TearDown() override {
    std::filesystem::current_path(saved_cwd_);
    GitSandbox::TearDown();
  }
  std::filesystem::path saved_cwd_;
};

// A stand-in git that prints each argument on a line of its own.
constexpr const char* kEchoArgs = "for a in \"$@\"; do printf '%s\\n' \"$a\"; done; exit 1";

TEST_F(DiffTest, IdenticalFilesGiveEmptyText) {
  write("a.txt", "same\n");
  write("b.txt", "same\n");
  auto r = run_git_diff(path("a.txt"), path("b.txt"), false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "");
}

TEST_F(DiffTest, DifferingFilesGiveGitsUnifiedDiffWhole) {
  write("a.txt", "one\ntwo\r\nthree\n");
  write("b.txt", "one\n2\r\nthree\n");
  auto r = run_git_diff(path("a.txt"), path("b.txt"), false);
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string expected_git =
      sh("'" + real_git_ + "' diff --no-index --no-ext-diff --unified=100000 -- '" + path("a.txt") +
         "' '" + path("b.txt") + "'");
  EXPECT_EQ(r.value(), expected_git);
  EXPECT_EQ(r.value().substr(0, 11), "diff --git ");
  EXPECT_NE(r.value().find("@@ -1,3 +1,3 @@\n one\n-two\r\n+2\r\n three\n"), std::string::npos);
}

// Settings a user's git may hold that would change the text of the same comparison.
TEST_F(DiffTest, UsersGitSettingsDoNotChangeTheText) {
  // Lines that differ only by a carriage return, an unchanged empty line, one changed line.
  write("a.txt", "one\r\n\nold\n");
  write("b.txt", "one\n\nnew\n");
  auto plain = run_git_diff(path("a.txt"), path("b.txt"), false);
  ASSERT_TRUE(plain.ok()) << plain.error();
  ASSERT_NE(plain.value().find("--- a/"), std::string::npos) << plain.value();
  ASSERT_NE(plain.value().find("-one\r\n+one\n \n-old\n+new\n"), std::string::npos)
      << plain.value();

  const char* settings[] = {
      "[core]\n\tautocrlf = true\n",
      "[core]\n\tautocrlf = input\n",
      "[color]\n\tui = always\n",
      "[color]\n\tdiff = always\n",
      "[diff]\n\tsuppressBlankEmpty = true\n",
      "[diff]\n\tnoprefix = true\n",
      "[diff]\n\tmnemonicPrefix = true\n",
  };
  for (const char* setting : settings) {
    write("home/.gitconfig", setting);
    auto r = run_git_diff(path("a.txt"), path("b.txt"), false);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), plain.value()) << setting;
  }
  // The same settings given through git's environment, as `git -c … difftool` passes them on.
  write("home/.gitconfig", "");
  struct Env {
    const char* name;
    const char* value;
  } given[] = {
      {"GIT_CONFIG_PARAMETERS", "'color.ui'='always' 'core.autocrlf'='true'"},
      {"GIT_CONFIG_COUNT", "1"},
      {"GIT_CONFIG_KEY_0", "diff.noprefix"},
      {"GIT_CONFIG_VALUE_0", "true"},
  };
  for (const Env& e : given) setenv(e.name, e.value, 1);
  auto r = run_git_diff(path("a.txt"), path("b.txt"), false);
  for (const Env& e : given) unsetenv(e.name);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), plain.value());
}

// git difftool starts the tool in the repository's top folder, where the repository's
// attributes and settings, the user's attributes files and git's environment variables would
// all change git's text of the same two files. None of them may; no user command runs.
TEST_F(DiffTest, AttributesSettingsAndEnvironmentDoNotChangeTheText) {
  const std::string repo = path("repo");
  std::filesystem::create_directories(repo);
  ASSERT_EQ(sh("cd '" + repo + "' && '" + real_git_ + "' init -q . && echo ok"), "ok\n");
  // One pair with line ends and context for the attributes, one where git's diff algorithms part.
  write("repo/left.txt", "one\ntwo\r\nthree\nfour\n");
  write("repo/right.txt", "one\ntwo\nTHREE\nfour\n");
  write("repo/p1.txt", "a\nb\nc\na\nb\nc\nd\n");
  write("repo/p2.txt", "c\na\nb\nd\na\nb\nc\n");
  // A text conversion that leaves a mark when it runs.
  write("home/upper.sh", "#!/bin/sh\ntouch \"$HOME/textconv-ran\"\ntr a-z A-Z < \"$1\"\n", 0755);
  ASSERT_EQ(sh("'" + real_git_ + "' init -q --bare '" + path("other.git") + "' && echo ok"),
            "ok\n");
  write("other.git/info/attributes", "* -diff\n");

  struct Case {
    const char* name;
    const char* left;
    std::vector<std::pair<std::string, std::string>> files;  // written before, removed after
    std::vector<std::pair<std::string, std::string>> env;    // set before, unset after
  };
  const std::string upper = path("home/upper.sh");
  const std::string repo_config = "repo/.git/config";
  const std::string base_config = read(repo_config);
  const Case cases[] = {
      {"text=auto in .gitattributes", "left", {{"repo/.gitattributes", "* text=auto\n"}}, {}},
      {"eol=crlf in .gitattributes",
       "left",
       {{"repo/.gitattributes", "*.txt text eol=crlf\n"}},
       {}},
      {"-diff in .gitattributes", "left", {{"repo/.gitattributes", "* -diff\n"}}, {}},
      {"binary in info/attributes", "left", {{"repo/.git/info/attributes", "* binary\n"}}, {}},
      {"core.attributesFile",
       "left",
       {{"home/.gitconfig", "[core]\n\tattributesFile = " + path("home/attrs") + "\n"},
        {"home/attrs", "* -diff\n"}},
       {}},
      {"the default attributes file", "left", {{"home/.config/git/attributes", "* -diff\n"}}, {}},
      {"a textconv driver",
       "left",
       {{"repo/.gitattributes", "* diff=up\n"},
        {repo_config, base_config + "[diff \"up\"]\n\ttextconv = " + upper + "\n"}},
       {}},
      {"a textconv driver of the user's",
       "left",
       {{"home/.config/git/attributes", "* diff=up\n"},
        {"home/.gitconfig", "[diff \"up\"]\n\ttextconv = " + upper + "\n"}},
       {}},
      {"GIT_DIFF_OPTS", "left", {}, {{"GIT_DIFF_OPTS", "--unified=0"}}},
      {"diff.algorithm of the repository",
       "p1",
       {{repo_config, base_config + "[diff]\n\talgorithm = patience\n"}},
       {}},
      {"diff.algorithm of the user",
       "p1",
       {{"home/.gitconfig", "[diff]\n\talgorithm = patience\n"}},
       {}},
      {"diff.algorithm from git -c",
       "p1",
       {},
       {{"GIT_CONFIG_PARAMETERS", "'diff.algorithm=patience'"}}},
      {"GIT_DIR of another repository", "left", {}, {{"GIT_DIR", path("other.git")}}},
  };

  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(repo);
  auto compare = [](const std::string& left) {
    auto r = run_git_diff(left + ".txt", left == "p1" ? "p2.txt" : "right.txt", false);
    return r.ok() ? r.value() : "failed: " + r.error();
  };
  const std::string plain = compare("left");
  const std::string plain_p = compare("p1");
  EXPECT_NE(plain.find("@@ -1,4 +1,4 @@\n one\n-two\r\n-three\n+two\n+THREE\n four\n"),
            std::string::npos)
      << plain;
  EXPECT_NE(plain_p.find("@@ -1,7 +1,7 @@\n"), std::string::npos) << plain_p;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [file, content] : c.files) write(file, content);
    for (const auto& [name, value] : c.env) setenv(name.c_str(), value.c_str(), 1);
    const std::string text = compare(c.left);
    for (const auto& [name, value] : c.env) unsetenv(name.c_str());
    for (const auto& [file, content] : c.files) {
      if (file == repo_config) {
        write(file, base_config);
      } else {
        std::filesystem::remove(path(file));
      }
    }
    EXPECT_EQ(text, std::string(c.left) == "p1" ? plain_p : plain);
    EXPECT_FALSE(std::filesystem::exists(path("home/textconv-ran")));
    std::filesystem::remove(path("home/textconv-ran"));
  }
  // The system's attributes file, which git reads even with GIT_CONFIG_NOSYSTEM: /etc here,
  // as a tmpfs of a mount namespace of the test's own.
  auto system = kestrolin::testing::with_private_tmpfs("/etc", "size=1m", [&] {
    std::ofstream("/etc/gitattributes") << "* -diff\n";
    return compare("left");
  });
  if (system) {
    EXPECT_EQ(*system, plain) << "the system attributes file";
  } else {
    std::cout << "[ SKIPPED ] the system attributes file: no mount namespace can be made here\n";
  }
  std::filesystem::current_path(cwd);
}

// A path that names nothing is named in the error, before git runs; a link that leads nowhere
// is not compared as the text of its target's name.
TEST_F(DiffTest, MissingPathsAndDanglingLinksAreNamed) {
  std::filesystem::create_symlink("nowhere.txt", path("dangling"));
  std::filesystem::create_symlink("elsewhere.txt", path("dangling-too"));
  std::filesystem::create_symlink("dangling", path("link-to-dangling"));
  std::filesystem::create_symlink("loop-b", path("loop-a"));
  std::filesystem::create_symlink("loop-a", path("loop-b"));
  const std::string a = path("a");
  const struct {
    std::string left, right, error;
  } cases[] = {
      {path("gone.txt"), a, path("gone.txt") + " does not exist"},
      {a, path("gone.txt"), path("gone.txt") + " does not exist"},
      {path("no/such/folder.txt"), a, path("no/such/folder.txt") + " does not exist"},
      {path("a/inside"), a, path("a/inside") + ": Not a directory (os error 20)"},
      {path("dangling"), a, path("dangling") + " is a symbolic link to a file that does not exist"},
      {a, path("dangling"), path("dangling") + " is a symbolic link to a file that does not exist"},
      {path("dangling"), path("dangling-too"),
       path("dangling") + " is a symbolic link to a file that does not exist"},
      {path("link-to-dangling"), a,
       path("link-to-dangling") + " is a symbolic link to a file that does not exist"},
      {path("loop-a"), a, path("loop-a") + ": Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) {
    auto r = run_git_diff(c.left, c.right, false);
    ASSERT_FALSE(r.ok()) << c.left << " " << c.right << ": " << r.value();
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(DiffTest, SymbolicLinksAreComparedAsTheFilesTheyPointTo) {
  write("a.txt", "left\n");
  write("b.txt", "right\n");
  std::filesystem::create_symlink(path("a.txt"), path("link-a"));
  std::filesystem::create_symlink("b.txt", path("link-b"));  // relative to its folder
  for (const auto& [left, right] : {std::pair{"link-a", "link-b"}, std::pair{"link-a", "b.txt"}}) {
    auto r = run_git_diff(path(left), path(right), false);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(r.value().find("-left\n+right\n"), std::string::npos) << left << " " << r.value();
    EXPECT_EQ(r.value().find("diff --git", 1), std::string::npos) << "one file pair";
  }
}

TEST_F(DiffTest, ArgumentListAndIgnoreWhitespacePosition) {
  stand_in_git(kEchoArgs);
  struct Case {
    bool ignore;
    std::string expected;
  } cases[] = {
      {false, "diff\n--no-index\n--no-ext-diff\n--no-textconv\n--unified=100000\n--\nL\nR\n"},
      {true,
       "diff\n--no-index\n--no-ext-diff\n--no-textconv\n--unified=100000\n--ignore-all-space\n--"
       "\nL\nR\n"},
  };
  for (const auto& c : cases) {
    auto r = run_git_diff("L", "R", c.ignore);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), c.expected) << "ignore=" << c.ignore;
  }
}

TEST_F(DiffTest, PathsReachGitWhole) {
  stand_in_git(kEchoArgs);
  const std::string left = "dir with blanks/Grüße ünd ß.txt";
  const std::string right = "C:\\Users\\me\\file name.txt";
  write(left, "left\n");
  write(right, "right\n");
  auto r = run_git_diff(left, right, false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "diff\n--no-index\n--no-ext-diff\n--no-textconv\n--unified=100000\n--\n" +
                           left + "\n" + right + "\n");

  // And real git reads such paths as the files they name.
  write("x y/ä b\\c.txt", "left\n");
  write("x y/ö.txt", "right\n");
  std::filesystem::remove(path("bin/git"));
  auto real = run_git_diff(path("x y/ä b\\c.txt"), path("x y/ö.txt"), false);
  ASSERT_TRUE(real.ok()) << real.error();
  EXPECT_NE(real.value().find("-left\n+right\n"), std::string::npos) << real.value();
}

TEST_F(DiffTest, PathBeginningWithDashIsNeverAnOption) {
  write("-w", "a b\n");
  write("--output=written", "ab\n");
  // Run from the sandbox so the relative paths name the files above.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(root_);
  auto r = run_git_diff("-w", "--output=written", false);
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NE(r.value().find("-a b\n+ab\n"), std::string::npos) << r.value();
  EXPECT_FALSE(std::filesystem::exists(path("written")));
}

TEST_F(DiffTest, ExitStatusAndStreams) {
  struct Case {
    const char* body;
    bool ok;
    std::string text;
  } cases[] = {
      {"printf 'out'; printf 'warning\\n' >&2; exit 1", true, "out"},
      {"printf 'warning' >&2; exit 0", true, ""},
      {"printf \"error: Could not access 'a'\\n\" >&2; exit 1", false,
       "error: Could not access 'a'\n"},
      {"exit 1", true, ""},
      {"printf 'dropped'; exit 128", false, "git diff failed with exit code 128"},
      {"exit 2", false, "git diff failed with exit code 2"},
      {"printf 'dropped'; printf '\\n' >&2; exit 2", false, "\n"},
      {"printf 'fatal: bad\\n' >&2; exit 129", false, "fatal: bad\n"},
      {"printf 'a\\377b\\342\\202c\\n'; exit 1", true,
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\n"},
  };
  for (const auto& c : cases) {
    stand_in_git(c.body);
    auto r = run_git_diff("a", "b", false);
    EXPECT_EQ(r.ok(), c.ok) << c.body;
    EXPECT_EQ(r.ok() ? r.value() : r.error(), c.text) << c.body;
  }
}

// For a patch: git's own bytes, whatever the files' encoding, where the text has U+FFFD.
TEST_F(DiffTest, BytesAreGitsOwnForAnyEncoding) {
  const struct {
    const char* name;
    std::string left;
    std::string right;
  } cases[] = {
      {"Latin-1", "caf\xe9\nna\xefve\n", "caf\xe9s\nna\xefve\n"},
      {"invalid UTF-8", "a\xff\xfe\n\xc3\n", "a\xff\n\xed\xa0\x80\n"},
      {"mixed", "caf\xc3\xa9 caf\xe9\n", "caf\xc3\xa9 caf\xe9!\n\xe2\x82\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("l.txt", c.left);
    write("r.txt", c.right);
    const std::string own =
        sh("'" + real_git_ + "' diff --no-index --no-ext-diff --unified=100000 -- '" +
           path("l.txt") + "' '" + path("r.txt") + "'");
    auto bytes = run_git_diff(path("l.txt"), path("r.txt"), false, DiffOutput::bytes);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(bytes.value(), own);
    auto text = run_git_diff(path("l.txt"), path("r.txt"), false);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_NE(text.value(), own);
    EXPECT_NE(text.value().find("\xEF\xBF\xBD"), std::string::npos);
  }
}

TEST_F(DiffTest, MissingFileIsAnErrorNotAnIdenticalPair) {
  write("b.txt", "b\n");
  auto r = run_git_diff(path("gone.txt"), path("b.txt"), false);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("gone.txt"), std::string::npos) << r.error();
}

TEST_F(DiffTest, FolderOnEitherSideIsRefusedBeforeGitRuns) {
  stand_in_git("printf 'ran' > \"$HOME/ran\"; exit 1");
  write("dir/f", "x\n");
  write("file.txt", "x\n");
  const std::string dir = path("dir");
  for (const auto& [left, right] :
       {std::pair{dir, path("file.txt")}, std::pair{path("file.txt"), dir}, std::pair{dir, dir}}) {
    auto r = run_git_diff(left, right, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), dir + " is a folder, not a file");
  }
  EXPECT_FALSE(std::filesystem::exists(path("home/ran")));
}

TEST_F(DiffTest, LargeOutputOnBothStreamsDoesNotStall) {
  // Far beyond a pipe's buffer on both streams at once.
  stand_in_git(
      "i=0; while [ $i -lt 20000 ]; do echo \"line $i of output\"; "
      "echo \"line $i of error\" >&2; i=$((i+1)); done; exit 1");
  auto r = run_git_diff("a", "b", false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(std::count(r.value().begin(), r.value().end(), '\n'), 20000);
}

constexpr const char* kTooLarge =
    "git's diff of the two files is larger than 1 MiB, the most that is read";

// A small limit in place of the real one, for one test.
struct SmallDiffLimit {
  SmallDiffLimit() { limit_diff_output(1); }
  ~SmallDiffLimit() { limit_diff_output(kMaxDiffBytes >> 20); }
};

// Whether every process holding the lock on the file at `lock` has ended, waited for until then.
// A lock, not a process number: a number freed by the end may be taken by another process at once.
bool holders_end(const std::string& lock) {
  const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
  bool free = false;
  while (!(free = ::flock(fd, LOCK_EX | LOCK_NB) == 0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(fd);
  return free;
}

// git's two streams may hold the limit together; a git that writes more is ended, with what it
// started, and the comparison is refused with a text that names the limit.
TEST_F(DiffTest, OutputBeyondTheLimitEndsGitAndIsRefused) {
  SmallDiffLimit limit;
  const std::string half = "head -c 524288 /dev/zero";
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {half + "; " + half + " >&2; exit 1", true},
      {half + "; " + half + " >&2; printf z >&2; exit 1", false},
      {half + "; printf z; " + half + " >&2; exit 1", false},
  };
  for (const auto& c : cases) {
    stand_in_git(c.body);
    auto r = run_git_diff("a", "b", false);
    ASSERT_EQ(r.ok(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(r.value(), std::string(size_t{512} << 10, '\0'));
    } else {
      EXPECT_EQ(r.error(), kTooLarge) << c.body;
    }
  }
  // A writer started by git that writes past the limit and stays on ends with it.
  // It holds a lock from before its first byte until it ends; the sleep outlasts the wait for it.
  stand_in_git(
      "{ flock 9; head -c 3000000 /dev/zero; exec sleep 120; } 9>\"$HOME/writer.lock\" & wait; "
      "exit 1");
  auto r = run_git_diff("a", "b", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kTooLarge);
  EXPECT_TRUE(holders_end(path("home/writer.lock")));
}

// What stream_git_diff hands on in pieces of at most `most` bytes, none held whole unless
// `whole` says so; "failed: ..." last when it fails. `each` sees every piece as it comes.
std::vector<std::string> streamed(const std::string& left, const std::string& right, size_t most,
                                  const std::function<PieceTaken(const std::string&)>& each = {},
                                  size_t whole = 0) {
  std::vector<std::string> pieces;
  auto done = stream_git_diff(
      left, right, false,
      [&](std::string& piece, bool) {
        const PieceTaken taken = each ? each(piece) : PieceTaken::taken;
        if (taken == PieceTaken::taken) pieces.push_back(std::move(piece));
        return taken;
      },
      most, whole);
  if (!done) pieces.push_back("failed: " + done.error());
  return pieces;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& piece : pieces) out += piece;
  return out;
}

// The pieces together are the text run_git_diff gives, or fail as it does; each is UTF-8 of its
// own, and of whole lines unless a line is longer than a piece.
TEST_F(DiffTest, PiecesAreTheTextOfWholeLinesEachDecodedOnItsOwn) {
  struct Case {
    const char* body;
    std::vector<std::string> pieces;  // with pieces of 4 bytes; none: only compared
  } cases[] = {
      {"printf '1\\n22\\n333\\n'; exit 1", {"1\n", "22\n", "333\n"}},
      {"printf 'abcdef\\n'; exit 1", {"abc", "def\n"}},
      {"printf 'out'; printf 'warning\\n' >&2; exit 1", {"out"}},
      {"exit 1", {}},
      {"printf 'dropped'; exit 128", {}},
      {"printf \"error: Could not access 'a'\\n\" >&2; exit 1", {}},
      {"printf 'a\\377b\\342\\202c\\n\\303\\251\\303\\251\\342\\202\\254x\\360\\237\\230\\200\\n'; exit 1", {}},
      {"printf '\\251\\251\\251\\251\\251\\251\\303'; exit 1", {}},
  };
  for (const auto& c : cases) {
    stand_in_git(c.body);
    auto whole = run_git_diff("a", "b", false);
    auto pieces = streamed("a", "b", 4);
    if (!whole.ok()) {
      EXPECT_EQ(pieces.back(), "failed: " + whole.error()) << c.body;
      continue;
    }
    EXPECT_EQ(joined(pieces), whole.value()) << c.body;
    for (const auto& piece : pieces) EXPECT_TRUE(is_valid_utf8(piece)) << c.body;
    if (!c.pieces.empty()) EXPECT_EQ(pieces, c.pieces) << c.body;
  }
}

// A text that git ends within the most held whole comes as one piece marked whole, once git has
// ended, also when it is longer than a piece; a longer one in pieces none of which is.
TEST_F(DiffTest, OnlyATextGitEndsWithinTheMostHeldWholeComesWhole) {
  struct Case {
    const char* body;
    std::vector<std::string> pieces;  // with pieces of 4 bytes, at most 8 held whole
    std::vector<bool> whole;          // of each piece
  } cases[] = {
      {"printf '1\\n22\\n'; exit 1", {"1\n22\n"}, {true}},
      {"printf '1\\n22\\n33\\n'; exit 1", {"1\n22\n33\n"}, {true}},
      {"printf '1\\n22\\n333\\n'; exit 1", {"1\n", "22\n", "333\n"}, {false, false, false}},
      {"printf '1\\n'; sleep 0.2; printf '22\\n'; exit 1", {"1\n22\n"}, {true}},
      {"exit 1", {}, {}},
  };
  for (const auto& c : cases) {
    stand_in_git(c.body);
    std::vector<std::string> pieces;
    std::vector<bool> whole;
    auto done = stream_git_diff(
        "a", "b", false,
        [&](std::string& piece, bool is_whole) {
          pieces.push_back(piece);
          whole.push_back(is_whole);
          return PieceTaken::taken;
        },
        4, 8);
    EXPECT_TRUE(done.ok()) << c.body;
    EXPECT_EQ(pieces, c.pieces) << c.body;
    EXPECT_EQ(whole, c.whole) << c.body;
  }
}

// The first pieces come while git still writes: here git writes its last line only once the
// first piece has come (or gives up after a while).
TEST_F(DiffTest, PiecesComeWhileGitStillWrites) {
  // Also once git has written more than is held whole (9 bytes, 8 held).
  for (size_t held : {size_t{0}, size_t{8}}) {
    std::filesystem::remove(path("home/taken"));
    stand_in_git(
        "printf '1\\n22\\n333\\n'; i=0; "
        "while [ ! -e \"$HOME/taken\" ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done; "
        "[ -e \"$HOME/taken\" ] && printf 'end\\n'; exit 1");
    auto pieces = streamed(
        "a", "b", 4,
        [&](const std::string&) {
          std::ofstream(path("home/taken")).put('x');
          return PieceTaken::taken;
        },
        held);
    EXPECT_EQ(joined(pieces), "1\n22\n333\nend\n") << held;
  }
}

// Past the limit, also while the taker holds pieces back, or once nobody takes the pieces any
// more, git is ended and the comparison fails.
TEST_F(DiffTest, StreamedOutputBeyondTheLimitOrNotTakenEndsGit) {
  {
    SmallDiffLimit limit;
    stand_in_git("yes 0123456789abcdef | head -c 3000000; exit 1");
    auto pieces = streamed("a", "b", 4096);
    EXPECT_EQ(pieces.back(), std::string("failed: ") + kTooLarge);
    EXPECT_LE(joined(pieces).size() - pieces.back().size(), size_t{1} << 20);

    // The first piece is held back until git has written past the limit.
    stand_in_git(
        "printf '1\\n22\\n333\\n'; while [ ! -e \"$HOME/full\" ]; do sleep 0.01; done; "
        "head -c 3000000 /dev/zero; exit 1");
    pieces = streamed("a", "b", 4, [&](const std::string&) {
      std::ofstream(path("home/full")).put('x');
      return PieceTaken::later;
    });
    EXPECT_EQ(pieces, std::vector<std::string>{std::string("failed: ") + kTooLarge});
  }

  stand_in_git(
      "{ flock 9; yes 0123456789abcdef; } 9>\"$HOME/writer.lock\" & wait; exit 1");
  auto pieces = streamed("a", "b", 4096, [](const std::string&) { return PieceTaken::gone; });
  EXPECT_EQ(pieces.back(), "failed: the comparison was no longer asked for");
  EXPECT_TRUE(holders_end(path("home/writer.lock")));
}

TEST_F(DiffTest, GitThatCannotRun) {
  no_git_on_path();
  auto missing = run_git_diff("a", "b", false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Failed to run git: program not found");

  write("bin/git", "#!/bin/sh\nexit 0\n", 0644);  // present but not runnable
  auto denied = run_git_diff("a", "b", false);
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error(), "Failed to run git: Permission denied (os error 13)");
}

// A comparison started ahead answers the first call for the same pair, unchanged files and the
// same white-space choice; every other call runs git anew. A stand-in git prints the value of
// RUN_MARK it was started with, so each answer tells which run it came from.
class PrefetchTest : public GitSandbox {
 protected:
  void SetUp() override {
    GitSandbox::SetUp();
    write("a.txt", "left\n");
    write("b.txt", "right\n");
    stand_in_git("printf '%s' \"$RUN_MARK\"; exit 1");
  }
  void TearDown() override {
    unsetenv("RUN_MARK");
    prefetch_git_diff("", "", false);  // drops anything left running
    GitSandbox::TearDown();
  }
  // Starts the run ahead as "ahead"; later runs see "asked".
  void prefetch(bool ignore_whitespace = false,
                std::chrono::nanoseconds settled = std::chrono::nanoseconds(0)) {
    setenv("RUN_MARK", "ahead", 1);
    prefetch_git_diff(path("a.txt"), path("b.txt"), ignore_whitespace, settled);
    setenv("RUN_MARK", "asked", 1);
  }
  std::string diff(const std::string& left = "a.txt", bool ignore_whitespace = false) {
    auto r = run_git_diff(path(left), path("b.txt"), ignore_whitespace);
    return r.ok() ? r.value() : "failed: " + r.error();
  }
};

TEST_F(PrefetchTest, TheSameCallTakesTheRunAheadOnce) {
  prefetch();
  EXPECT_EQ(diff(), "ahead");
  EXPECT_EQ(diff(), "asked");
}

TEST_F(PrefetchTest, AnyOtherCallOrAChangedFileRunsGitAnew) {
  write("c.txt", "other\n");
  prefetch();
  EXPECT_EQ(diff("c.txt"), "asked");
  EXPECT_EQ(diff(), "asked");  // the run ahead is gone once another call came first

  prefetch();
  EXPECT_EQ(diff("a.txt", true), "asked");

  prefetch();
  write("a.txt", "left, longer now\n");
  EXPECT_EQ(diff(), "asked");
}

TEST_F(PrefetchTest, AStreamTakesTheRunAheadUnlessAFileChangedSince) {
  prefetch();
  EXPECT_EQ(joined(streamed(path("a.txt"), path("b.txt"), kDiffPieceBytes)), "ahead");
  EXPECT_EQ(joined(streamed(path("a.txt"), path("b.txt"), kDiffPieceBytes)), "asked");
  prefetch();
  write("a.txt", "left, longer now\n");
  EXPECT_EQ(joined(streamed(path("a.txt"), path("b.txt"), kDiffPieceBytes)), "asked");
}

TEST_F(PrefetchTest, FilesChangedMomentsBeforeAreComparedWhenAsked) {
  prefetch(false, std::chrono::hours(1));
  EXPECT_EQ(diff(), "asked");
}

TEST_F(PrefetchTest, TheRunAheadIsBoundedLikeAnyOther) {
  SmallDiffLimit limit;
  stand_in_git(
      "[ \"$RUN_MARK\" = ahead ] && head -c 3000000 /dev/zero; printf '%s' \"$RUN_MARK\"; exit 1");
  prefetch();
  EXPECT_EQ(diff(), std::string("failed: ") + kTooLarge);
  EXPECT_EQ(diff(), "asked");
}

TEST_F(PrefetchTest, AFinishedRunAheadIsTakenWithoutWaitingOnlyAsAsked) {
  // The stand-in leaves a mark once it has written; it ends a moment later.
  stand_in_git("printf '%s' \"$RUN_MARK\"; : > '" + path("") + "'\"$RUN_MARK.done\"; exit 1");
  auto ended = [&] {
    for (int i = 0; i < 500 && !std::filesystem::exists(path("ahead.done")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  auto take = [&](const std::string& left = "a.txt", bool ignore_whitespace = false,
                  size_t most = 1 << 20) {
    return take_finished_prefetch(path(left), path("b.txt"), ignore_whitespace, most);
  };
  write("c.txt", "other\n");
  struct Case {
    const char* what;
    std::function<std::optional<std::string>()> first;
    std::optional<std::string> got;
    std::string then;  // the call's answer after it
  } cases[] = {
      {"the same", [&] { return take(); }, "ahead", "asked"},
      {"another pair", [&] { return take("c.txt"); }, std::nullopt, "ahead"},
      {"white space ignored", [&] { return take("a.txt", true); }, std::nullopt, "ahead"},
      {"too long", [&] { return take("a.txt", false, 4); }, std::nullopt, "ahead"},
      {"a file changed", [&] { write("a.txt", "left, longer\n"); return take(); }, std::nullopt,
       "asked"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path("ahead.done"));
    prefetch();
    ended();
    EXPECT_EQ(c.first(), c.got) << c.what;
    EXPECT_EQ(diff(), c.then) << c.what;
  }

  // Still running: left for the call.
  stand_in_git("sleep 0.3; printf '%s' \"$RUN_MARK\"; exit 1");
  prefetch();
  EXPECT_EQ(take(), std::nullopt);
  EXPECT_EQ(diff(), "ahead");
}

TEST_F(PrefetchTest, AnswersAsGitDoesWithRealGit) {
  std::filesystem::remove(path("bin/git"));
  prefetch();
  const std::string ahead = diff();
  EXPECT_EQ(ahead, diff());
  EXPECT_NE(ahead.find("-left\n+right\n"), std::string::npos) << ahead;
}

}  // namespace
}  // namespace kestrolin::git
