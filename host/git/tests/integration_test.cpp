#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/tests/unless_blocked.h"
#include "git/git_bridge.h"
#include "git/launcher.h"
#include "git_env.h"

namespace kestrolin::git {
namespace {

using testing::GitSandbox;

class IntegrationTest : public GitSandbox {
 protected:
  std::string launcher() const { return path("home/.local/bin/kestrolin-git"); }
  void set_global(const std::string& key, const std::string& value) const {
    sh("'" + real_git_ + "' config --global '" + key + "' '" + value + "'");
  }
  std::string expected_settings() const {
    const std::string l = launcher();
    return "diff.tool=kestrolin\n"
           "difftool.kestrolin.cmd=\"" +
           l +
           "\" \"$LOCAL\" \"$REMOTE\"\n"
           "difftool.prompt=false\n"
           "merge.tool=kestrolin\n"
           "mergetool.kestrolin.cmd=\"" +
           l +
           "\" \"$LOCAL\" \"$REMOTE\" \"$BASE\" \"$MERGED\"\n"
           "mergetool.kestrolin.trustexitcode=true\n"
           "mergetool.keepbackup=false\n";
  }
};

// The launcher goes to the folder for the user's own programs, made when missing; the
// application-data folder is not where it belongs.
TEST_F(IntegrationTest, SetUpWritesLauncherAndSevenSettingsInOrder) {
  ASSERT_FALSE(std::filesystem::exists(path("home/.local")));
  ASSERT_TRUE(run_git_setup().ok());
  EXPECT_EQ(global_list(), expected_settings());
  EXPECT_EQ(read("home/.local/bin/kestrolin-git"), launcher_script_text());
  EXPECT_FALSE(std::filesystem::exists(path("appdata")));
  struct stat st {};
  ASSERT_EQ(::stat(launcher().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(check_git_status().installed, true);
  EXPECT_EQ(check_git_status().outdated, false);

  // Again: the same state; a longer old file leaves no tail.
  write("home/.local/bin/kestrolin-git", launcher_script_text() + "tail tail tail\n", 0600);
  ASSERT_TRUE(run_git_setup().ok());
  EXPECT_EQ(global_list(), expected_settings());
  EXPECT_EQ(read("home/.local/bin/kestrolin-git"), launcher_script_text());
  ASSERT_EQ(::stat(launcher().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(IntegrationTest, ToolCommandLinesKeepBlanksInsideQuotes) {
  setenv("HOME", path("my home").c_str(), 1);
  ASSERT_TRUE(run_git_setup().ok());
  const std::string l = path("my home/.local/bin/kestrolin-git");
  EXPECT_EQ(sh("'" + real_git_ + "' config --global difftool.kestrolin.cmd"),
            "\"" + l + "\" \"$LOCAL\" \"$REMOTE\"\n");
}

TEST_F(IntegrationTest, SetUpFailures) {
  // No HOME: nothing is touched.
  unsetenv("HOME");
  auto no_env = run_git_setup();
  ASSERT_FALSE(no_env.ok());
  EXPECT_EQ(no_env.error(), "environment variable not found");
  setenv("HOME", path("home").c_str(), 1);
  EXPECT_EQ(global_list(), "");

  // A file where the launcher's folder belongs.
  write("home/.local/bin", "not a folder");
  auto blocked = run_git_setup();
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
  EXPECT_EQ(global_list(), "");
  std::filesystem::remove(path("home/.local/bin"));

  // git missing: the launcher is written, no setting changes, the OS text has no prefix.
  no_git_on_path();
  auto no_git = run_git_setup();
  ASSERT_FALSE(no_git.ok());
  EXPECT_EQ(no_git.error(), "program not found");
  EXPECT_EQ(read("home/.local/bin/kestrolin-git"), launcher_script_text());
  EXPECT_EQ(global_list(), "");
}

TEST_F(IntegrationTest, FailingSettingStopsTheSequenceAndUndoesNothing) {
  stand_in_git(
      "case \"$3\" in mergetool.kestrolin.cmd) printf 'error: refused\\n' >&2; exit 3;; esac\n"
      "exec \"$REAL_GIT\" \"$@\"");
  auto r = run_git_setup();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "git config failed: error: refused\n");
  const std::string all = expected_settings();
  EXPECT_EQ(global_list(), all.substr(0, all.find("mergetool.kestrolin.cmd")));

  stand_in_git("exit 1");
  auto silent = run_git_setup();
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error(), "git config failed: ");
}

TEST_F(IntegrationTest, StatusFromTheLauncherFileAlone) {
  const std::string text = launcher_script_text();
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // A launcher of an earlier version, whose abs wrote with echo.
  std::string with_echo = text;
  for (size_t at; (at = with_echo.find("printf '%s\\n'")) != std::string::npos;) {
    with_echo.replace(at, 13, "echo");
  }
  struct Case {
    const char* name;
    std::string content;
    bool outdated;
  } cases[] = {
      {"exact", text, false},
      {"surrounding blank lines", "\n\n" + text + "\n\n", false},
      {"tabs, blanks and CRs", " \t\r\n" + text + "\r\n\t ", false},
      {"no-break and ideographic spaces", text + "\u00a0\u3000", false},
      {"CRLF inside", crlf, true},
      {"byte-order mark", "\ufeff" + text, true},
      {"zero-width space", text + "\u200b", true},
      {"edited", text.substr(0, text.size() - 4), true},
      {"abs writing with echo", with_echo, true},
      {"empty", "", true},
      {"not UTF-8", text + "\xff", true},
  };
  for (const auto& c : cases) {
    write("home/.local/bin/kestrolin-git", c.content);
    const GitStatus s = check_git_status();
    EXPECT_TRUE(s.installed) << c.name;
    EXPECT_EQ(s.outdated, c.outdated) << c.name;
  }

  std::filesystem::remove(launcher());
  std::filesystem::create_directory(launcher());
  EXPECT_TRUE(check_git_status().installed);
  EXPECT_TRUE(check_git_status().outdated);
  std::filesystem::remove(launcher());

  EXPECT_FALSE(check_git_status().installed);
  EXPECT_FALSE(check_git_status().outdated);
  std::filesystem::create_symlink(path("nowhere"), launcher());
  EXPECT_FALSE(check_git_status().installed);
  EXPECT_FALSE(check_git_status().outdated);

  unsetenv("HOME");
  EXPECT_FALSE(check_git_status().installed);
  EXPECT_FALSE(check_git_status().outdated);
}

// The program file replaced while the program runs (a package upgrade): its path, read at
// start-up, still names the place the program was started from, "\" and all, never
// "… (deleted)", and a launcher written before is current.
TEST_F(IntegrationTest, ProgramPathIsReadOnceAtStartUp) {
  const std::string folder = path("opt/we\\ird dir");
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::mkfifo(path("go").c_str(), 0600), 0);
  struct Case {
    const char* name;
    bool replace;
  } cases[] = {{"kestrolin", true}, {"kestrolin (deleted)", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = folder + "/" + c.name;
    std::filesystem::copy_file(GIT_BRIDGE_PROBE, program,
                               std::filesystem::copy_options::overwrite_existing);
    ::chmod(program.c_str(), 0755);
    const std::string command = "'" + program + "' setup wait '" + path("go") + "' launcher status";
    FILE* probe = ::popen(command.c_str(), "r");
    ASSERT_NE(probe, nullptr);
    char line[4096];
    ASSERT_NE(std::fgets(line, sizeof line, probe), nullptr);
    EXPECT_STREQ(line, "ok\n");
    ASSERT_NE(std::fgets(line, sizeof line, probe), nullptr);
    EXPECT_STREQ(line, "ready\n");
    if (c.replace) {
      // As a package manager does: the new file is renamed over the old one.
      std::filesystem::copy_file(GIT_BRIDGE_PROBE, program + ".new");
      std::filesystem::rename(program + ".new", program);
    }
    std::ofstream(path("go")) << "go\n";
    std::string out;
    size_t n;
    while ((n = std::fread(line, 1, sizeof line, probe)) > 0) out.append(line, n);
    ::pclose(probe);
    EXPECT_EQ(out, launcher_script_text_for(program) + "installed=1 outdated=0\n");
  }
}

// git's difftool and mergetool through the launcher, with the launcher, the program, the
// repository and the files in places whose names hold what echo or sh would read as escapes,
// blanks and quotes: every path reaches the program whole and names its file, and git takes
// the launcher's verdict on the merged file.
TEST_F(IntegrationTest, GitsToolsHandEveryPathWhole) {
  const std::string odd = "we\\cird \\t\\\\ \"q\" 'q' $HOME `x`";
  setenv("HOME", path("home " + odd).c_str(), 1);
  ASSERT_TRUE(run_git_setup().ok());
  // The stand-in program records, for each argument, whether it names something, then the
  // argument, NUL-terminated; with RESOLVE set it writes the merged file without markers.
  const std::string program = path("bin " + odd + "/kestrolin");
  const std::string record = path("record");
  write("bin " + odd + "/kestrolin",
        "#!/bin/sh\n: > \"$RECORD\"\nfor a in \"$@\"; do\n"
        "  if [ -e \"$a\" ]; then printf y >> \"$RECORD\"; else printf n >> \"$RECORD\"; fi\n"
        "  printf '%s\\0' \"$a\" >> \"$RECORD\"\ndone\n"
        "[ -z \"$RESOLVE\" ] || printf 'resolved\\n' > \"$8\"\n",
        0755);
  write("home " + odd + "/.local/bin/kestrolin-git", launcher_script_text_for(program), 0755);
  setenv("RECORD", record.c_str(), 1);
  // Each argument as the program saw it: the flags, and each path with whether it existed.
  auto seen = [&] {
    std::vector<std::string> args;
    const std::string text = read("record");
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\0', at);
      args.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return args;
  };
  // Odd names reach the shell through the environment only.
  const std::string git = "'" + real_git_ + "' -c user.name=T -c user.email=t@example.org";
  auto in_repo = [&](const std::string& commands) { return sh("cd \"$REPO\" && " + commands); };
  auto unmerged = [&] { return in_repo(git + " diff --name-only --diff-filter=U | wc -l"); };
  // git's mergetool itself finds no file whose name git writes C-quoted (a backslash, a double
  // quote, a control character); the folder around it may hold anything.
  const struct {
    std::string name;
    bool merge;
  } cases[] = {{"plain.txt", true},    {"blank name.txt", true}, {"q'uote.txt", true},
               {"c\\cut.txt", false},  {"t\\tab.txt", false},    {"two\\\\.txt", false},
               {"q\"uote.txt", false}, {"n\\n.txt", false}};
  for (const auto& [name, merge] : cases) {
    SCOPED_TRACE(name);
    const std::string repo = path("repo " + odd + "/" + name + ".d");
    std::filesystem::create_directories(repo);
    setenv("REPO", repo.c_str(), 1);
    setenv("F", name.c_str(), 1);
    ASSERT_EQ(in_repo(git + " init -q -b main && printf 'base\\n' > \"$F\" && " + git +
                      " add -A && " + git + " commit -qm base && echo ok"),
              "ok\n");
    if (merge) {
      ASSERT_EQ(in_repo(git + " checkout -qb topic && printf 'topic\\n' > \"$F\" && " + git +
                        " commit -qam topic && " + git +
                        " checkout -q main && printf 'main\\n' > " + "\"$F\" && " + git +
                        " commit -qam main && { " + git + " merge topic >/dev/null; echo $?; }"),
                "1\n");

      // The program leaves the markers: git keeps the file unmerged.
      EXPECT_EQ(in_repo(git + " mergetool --no-prompt >/dev/null 2>&1; echo $?"), "1\n");
      auto args = seen();
      ASSERT_EQ(args.size(), 8u);
      const char* flags[] = {"n--local", "n--remote", "n--base", "n--merged"};
      for (size_t i = 0; i < 8; i += 2) {
        EXPECT_EQ(args[i], flags[i / 2]);
        EXPECT_TRUE(args[i + 1].starts_with("y" + repo + "/")) << args[i + 1];
      }
      EXPECT_EQ(args[7], "y" + repo + "/" + name);
      EXPECT_EQ(unmerged(), "1\n");

      // The program resolves it: git takes the launcher's word.
      setenv("RESOLVE", "1", 1);
      EXPECT_EQ(in_repo(git + " mergetool --no-prompt >/dev/null 2>&1; echo $?"), "0\n");
      unsetenv("RESOLVE");
      EXPECT_EQ(read(repo.substr(root_.size() + 1) + "/" + name), "resolved\n");
      EXPECT_EQ(unmerged(), "0\n");
      ASSERT_EQ(in_repo(git + " commit -qm merged && echo ok"), "ok\n");
    }

    // A change against the last commit, through the diff tool.
    ASSERT_EQ(
        in_repo("printf 'changed\\n' > \"$F\" && " + git + " difftool >/dev/null 2>&1; echo $?"),
        "0\n");
    const auto args = seen();
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], "n--local");
    EXPECT_TRUE(args[1].starts_with("y/") && args[1].ends_with("/" + name)) << args[1];
    EXPECT_EQ(args[2], "n--remote");
    EXPECT_EQ(args[3], "y" + repo + "/" + name);
    std::filesystem::remove(record);
  }
  for (const char* name : {"REPO", "F", "RECORD"}) unsetenv(name);
}

// A named pipe, a device or a socket at the launcher path holds up nothing: the status counts it
// as an outdated launcher, and set-up and removal refuse it with its path; git never runs.
TEST_F(IntegrationTest, SpecialFileAtTheLauncherPath) {
  std::filesystem::create_directories(path("home/.local/bin"));
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  stand_in_git("echo ran >> '" + path("git-ran") + "'; exec \"$REAL_GIT\" \"$@\"");
  struct Case {
    std::string target;
    std::string kind;
  } cases[] = {{path("pipe"), "a named pipe"}, {"/dev/zero", "a character device"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::filesystem::remove(launcher());
    std::filesystem::create_symlink(c.target, launcher());
    const std::string refused =
        "the launcher path " + launcher() + " is not a regular file: it is " + c.kind;
    auto status = kestrolin::testing::unless_blocked([] { return check_git_status(); });
    ASSERT_TRUE(status) << "the status waits";
    EXPECT_TRUE(status->installed);
    EXPECT_TRUE(status->outdated);
    auto setup = kestrolin::testing::unless_blocked([] { return run_git_setup(); });
    ASSERT_TRUE(setup) << "set-up waits";
    EXPECT_EQ(setup->error(), refused);
    auto removal = kestrolin::testing::unless_blocked([] { return remove_git_integration(); });
    ASSERT_TRUE(removal) << "removal waits";
    EXPECT_EQ(removal->error(), refused);
    EXPECT_TRUE(std::filesystem::is_symlink(launcher()));
  }
  EXPECT_FALSE(std::filesystem::exists(path("git-ran")));
  EXPECT_EQ(global_list(), "");
}

TEST_F(IntegrationTest, RemovalUnsetsOnlyWhatSetUpWrote) {
  ASSERT_TRUE(run_git_setup().ok());
  set_global("mergetool.keepBackup", "true");
  ASSERT_TRUE(remove_git_integration().ok());
  EXPECT_FALSE(std::filesystem::exists(launcher()));
  EXPECT_TRUE(std::filesystem::is_directory(path("home/.local/bin")));
  EXPECT_EQ(global_list(), "mergetool.keepbackup=true\n");

  // Values that are not exactly set-up's stay; trimmed equal ones go.
  struct Case {
    const char* diff_tool;
    const char* merge_tool;
    const char* prompt;
    std::string left;
  } cases[] = {
      {"meld", " kestrolin\t", "no", "diff.tool=meld\ndifftool.prompt=no\n"},
      {"Kestrolin", "kestrolin", "0", "diff.tool=Kestrolin\ndifftool.prompt=0\n"},
      {"  kestrolin ", "vimdiff", " false ", "merge.tool=vimdiff\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(run_git_setup().ok());
    set_global("diff.tool", c.diff_tool);
    set_global("merge.tool", c.merge_tool);
    set_global("difftool.prompt", c.prompt);
    ASSERT_TRUE(remove_git_integration().ok());
    std::string list = global_list();
    const std::string keep = "mergetool.keepbackup=false\n";
    if (auto at = list.find(keep); at != std::string::npos) list.erase(at, keep.size());
    EXPECT_EQ(list, c.left) << c.diff_tool << "/" << c.merge_tool << "/" << c.prompt;
    sh("rm -f '" + path("home/.gitconfig") + "'");
  }

  // A second removal straight after a complete one succeeds.
  EXPECT_TRUE(remove_git_integration().ok());
}

TEST_F(IntegrationTest, RemovalFailuresAndMissingGit) {
  ASSERT_TRUE(run_git_setup().ok());
  const std::string before = global_list();

  // git missing: the launcher goes, every setting stays, and it still succeeds.
  no_git_on_path();
  ASSERT_TRUE(remove_git_integration().ok());
  EXPECT_FALSE(std::filesystem::exists(launcher()));
  EXPECT_EQ(global_list(), before);

  // A folder at the launcher path cannot be deleted as a file: its text, and no git runs.
  std::filesystem::create_directory(launcher());
  stand_in_git("echo ran >> '" + path("git-ran") + "'; exec \"$REAL_GIT\" \"$@\"");
  auto r = remove_git_integration();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_FALSE(std::filesystem::exists(path("git-ran")));
  EXPECT_EQ(global_list(), before);

  unsetenv("HOME");
  auto no_env = remove_git_integration();
  ASSERT_FALSE(no_env.ok());
  EXPECT_EQ(no_env.error(), "environment variable not found");
}

}  // namespace
}  // namespace kestrolin::git
