#include "git/launcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "git/git_bridge.h"
#include "git_env.h"

namespace kestrolin::git {
namespace {

using testing::GitSandbox;

const std::string kExpectedLines[] = {
    "#!/bin/sh",
    "# kestrolin-git \u2014 Kestrolin CLI launcher (Windows via Git for Windows sh.exe)",
    "KESTROLIN_BIN=\"@\"",
    "",
    "abs() {",
    "    case \"$1\" in",
    "        /*|[A-Za-z]:/*) printf '%s\\n' \"$1\" ;;",
    "        *) printf '%s\\n' \"$(pwd)/$1\" ;;",
    "    esac",
    "}",
    "",
    "if [ \"$#\" -eq 2 ]; then",
    "    \"$KESTROLIN_BIN\" --local \"$(abs \"$1\")\" --remote \"$(abs \"$2\")\"",
    "    exit 0",
    "elif [ \"$#\" -eq 4 ]; then",
    "    \"$KESTROLIN_BIN\" --local \"$(abs \"$1\")\" --remote \"$(abs \"$2\")\" \\",
    "        --base \"$(abs \"$3\")\" --merged \"$(abs \"$4\")\" &",
    "    wait $!",
    "    if grep -q \"^<<<<<<< \" \"$(abs \"$4\")\" 2>/dev/null; then",
    "        exit 1",
    "    fi",
    "    exit 0",
    "",
    "else",
    "    echo \"Usage: kestrolin-git LOCAL REMOTE [BASE MERGED]\" >&2",
    "    exit 1",
    "fi",
};

std::string expected_text(const std::string& program) {
  std::string text;
  for (const auto& line : kExpectedLines) {
    std::string l = line;
    if (auto at = l.find('@'); at != std::string::npos && l.starts_with("KESTROLIN_BIN")) {
      l.replace(at, 1, program);
    }
    text += l + "\n";
  }
  return text;
}

TEST(LauncherText, ExactBytes) {
  for (const std::string program : {"/opt/kestrolin/kestrolin", "kestrolin", "/p a/ü\u00e9/k"}) {
    const std::string text = launcher_script_text_for(program);
    EXPECT_EQ(text, expected_text(program));
    EXPECT_EQ(text.size(), 667 + program.size());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 27);
    EXPECT_EQ(text.find_first_of("\r\t"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\nfi\n"));
  }
  EXPECT_EQ(launcher_script_text_for("kestrolin").size(), 676u);
}

TEST(LauncherText, UsesTheRunningProgramsPath) {
  const auto own = running_program_path();
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(launcher_script_text(), launcher_script_text_for(*own));
  EXPECT_EQ(std::filesystem::path(*own).filename(), "git_tests");
}

class LauncherPathTest : public GitSandbox {};

// In the folder for the user's own programs below HOME, HOME taken as it is; the roaming
// application-data folder plays no part.
TEST_F(LauncherPathTest, InTheUsersProgramFolder) {
  setenv("APPDATA", "C:\\Users\\me\\AppData\\Roaming", 1);
  setenv("XDG_DATA_HOME", "/data/home", 1);
  struct Case {
    const char* home;
    std::string expected;
  } cases[] = {
      {"/home/me", "/home/me/.local/bin/kestrolin-git"},
      {"/home/we\\ird dir/", "/home/we\\ird dir//.local/bin/kestrolin-git"},
  };
  for (const auto& c : cases) {
    setenv("HOME", c.home, 1);
    auto p = launcher_script_path();
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p.value(), c.expected);
  }

  for (const char* empty : std::initializer_list<const char*>{"", nullptr}) {
    empty ? setenv("HOME", empty, 1) : unsetenv("HOME");
    auto none = launcher_script_path();
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "environment variable not found");
  }
  setenv("HOME", "/home/caf\xe9", 1);
  auto bad = launcher_script_path();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "environment variable was not valid unicode: \"/home/caf\\xe9\"");
}

// The script run by /bin/sh with a stand-in program that records its arguments.
class LauncherScriptTest : public GitSandbox {
 protected:
  void SetUp() override {
    GitSandbox::SetUp();
    // The stand-in waits for `delay` seconds before it records, so a test can tell whether the
    // script waited for it; it may also resolve the merged file.
    write("prog",
          "#!/bin/sh\nsleep \"${DELAY:-0}\"\nprintf '%s\\n' \"$@\" > '" + path("args.txt") +
              "'\n[ -n \"$RESOLVE\" ] && printf 'done\\n' > \"$8\"\n"
              "exit 7\n",
          0755);
    write("launcher", launcher_script_text_for(path("prog")), 0755);
    std::filesystem::create_directories(path("repo/sub"));
  }
  int run(const std::string& args, const std::string& env = "", std::string* err = nullptr) {
    const std::string cmd = "cd '" + path("repo") + "' && " + env + " /bin/sh '" +
                            path("launcher") + "' " + args + " 2>'" + path("err.txt") + "'";
    const int rc = std::system(cmd.c_str());
    if (err) *err = read("err.txt");
    return WEXITSTATUS(rc);
  }
  bool wait_for_args() {
    for (int i = 0; i < 100 && !std::filesystem::exists(path("args.txt")); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::filesystem::exists(path("args.txt"));
  }
};

// git deletes the temporary copy of a version as soon as the tool returns, so the launcher
// returns only when the program has ended, and with 0 whatever the program's status.
TEST_F(LauncherScriptTest, TwoArgumentsWaitForTheProgramAndReturnZero) {
  EXPECT_EQ(run("a.txt /abs/b.txt", "DELAY=0.5"), 0);
  ASSERT_TRUE(std::filesystem::exists(path("args.txt"))) << "the script did not wait";
  EXPECT_EQ(read("args.txt"), "--local\n" + path("repo") + "/a.txt\n--remote\n/abs/b.txt\n");
}

TEST_F(LauncherScriptTest, FourArgumentsWaitAndReportMarkers) {
  struct Case {
    const char* merged;
    int expected;
  } cases[] = {
      {"a\n<<<<<<< ours\nx\n=======\ny\n>>>>>>> theirs\n", 1},
      {"a\nx <<<<<<< inside\n", 0},
      {"<<<<<<<\nno blank after the marker\n", 0},
      {"clean\n", 0},
  };
  for (const auto& c : cases) {
    write("repo/merged.txt", c.merged);
    std::filesystem::remove(path("args.txt"));
    EXPECT_EQ(run("l r b merged.txt", "DELAY=0.3"), c.expected) << c.merged;
    EXPECT_TRUE(std::filesystem::exists(path("args.txt"))) << "the script did not wait";
  }
  const std::string repo = path("repo");
  EXPECT_EQ(read("args.txt"), "--local\n" + repo + "/l\n--remote\n" + repo + "/r\n--base\n" + repo +
                                  "/b\n--merged\n" + repo + "/merged.txt\n");

  // The program resolves the file before it ends: the verdict is taken after the wait.
  write("repo/merged.txt", "<<<<<<< ours\n");
  EXPECT_EQ(run("l r b merged.txt", "RESOLVE=1"), 0);
  EXPECT_EQ(read("repo/merged.txt"), "done\n");
  // A merged file that does not exist counts as no markers.
  EXPECT_EQ(run("l r b missing.txt"), 0);
}

TEST_F(LauncherScriptTest, OtherCountsPrintUsage) {
  for (const char* args : {"", "a", "a b c", "a b c d e"}) {
    std::string err;
    EXPECT_EQ(run(args, "", &err), 1) << args;
    EXPECT_EQ(err, "Usage: kestrolin-git LOCAL REMOTE [BASE MERGED]\n") << args;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(path("args.txt")));
}

// A backslash is a file-name character: it stays in the program path. What sh would read as an
// escape or an expansion inside double quotes gets a backslash, so sh reads the path back whole.
TEST_F(LauncherScriptTest, ProgramPathIsReadBackWhole) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/we\\ird/kestrolin", "/opt/we\\ird/kestrolin"},
      {"/x\\c\\t\\n/k", "/x\\c\\t\\n/k"},
      {"C:\\Program Files\\k.exe", "C:\\Program Files\\k.exe"},
      {"/a\\\\b/k", "/a\\\\\\b/k"},
      {"/a/k\\", "/a/k\\\\"},
      {"/q\"uote/k", "/q\\\"uote/k"},
      {"/$HOME/`id`/k", "/\\$HOME/\\`id\\`/k"},
      {"/a\\$b/k", "/a\\\\\\$b/k"},
      {"/new\nline/k", "/new\nline/k"},
  };
  for (const auto& [program, written] : cases) {
    const std::string text = launcher_script_text_for(program);
    const std::string line3 = "KESTROLIN_BIN=\"" + written + "\"\n";
    EXPECT_EQ(text.substr(90, line3.size()), line3) << program;
    EXPECT_EQ(text.size(), 667 + written.size());
    write("line3.sh", line3 + "printf '%s' \"$KESTROLIN_BIN\"\n");
    EXPECT_EQ(sh("/bin/sh '" + path("line3.sh") + "'"), program);
  }
}

TEST_F(LauncherScriptTest, AbsKeepsAbsoluteAndDrivePaths) {
  EXPECT_EQ(run("'/x y/a' 'C:/b' 'C:\\Users' 'sub/d'"), 0);
  const std::string repo = path("repo");
  ASSERT_TRUE(wait_for_args());
  // Four arguments: local, remote, base, merged.
  EXPECT_EQ(read("args.txt"), "--local\n/x y/a\n--remote\nC:/b\n--base\n" + repo +
                                  "/C:\\Users\n--merged\n" + repo + "/sub/d\n");
}

}  // namespace
}  // namespace kestrolin::git
