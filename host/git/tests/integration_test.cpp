#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "git/git_bridge.h"
#include "git_env.h"

namespace kestrolin::git {
namespace {

using testing::GitSandbox;

class IntegrationTest : public GitSandbox {
 protected:
  std::string launcher() const { return path("appdata/Kestrolin/kestrolin-git"); }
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

TEST_F(IntegrationTest, SetUpWritesLauncherAndSevenSettingsInOrder) {
  ASSERT_TRUE(run_git_setup().ok());
  EXPECT_EQ(global_list(), expected_settings());
  EXPECT_EQ(read("appdata/Kestrolin/kestrolin-git"), launcher_script_text());
  struct stat st {};
  ASSERT_EQ(::stat(launcher().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(check_git_status().installed, true);
  EXPECT_EQ(check_git_status().outdated, false);

  // Again: the same state; a longer old file leaves no tail.
  write("appdata/Kestrolin/kestrolin-git", launcher_script_text() + "tail tail tail\n", 0600);
  ASSERT_TRUE(run_git_setup().ok());
  EXPECT_EQ(global_list(), expected_settings());
  EXPECT_EQ(read("appdata/Kestrolin/kestrolin-git"), launcher_script_text());
  ASSERT_EQ(::stat(launcher().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(IntegrationTest, ToolCommandLinesKeepBlanksInsideQuotes) {
  setenv("APPDATA", path("app data").c_str(), 1);
  ASSERT_TRUE(run_git_setup().ok());
  const std::string l = path("app data/Kestrolin/kestrolin-git");
  EXPECT_EQ(sh("'" + real_git_ + "' config --global difftool.kestrolin.cmd"),
            "\"" + l + "\" \"$LOCAL\" \"$REMOTE\"\n");
}

TEST_F(IntegrationTest, SetUpFailures) {
  // No roaming folder at all: nothing is touched.
  unsetenv("APPDATA");
  unsetenv("HOME");
  auto no_env = run_git_setup();
  ASSERT_FALSE(no_env.ok());
  EXPECT_EQ(no_env.error(), "environment variable not found");
  setenv("HOME", path("home").c_str(), 1);
  setenv("APPDATA", path("appdata").c_str(), 1);
  EXPECT_EQ(global_list(), "");

  // A file where the launcher's folder belongs.
  write("appdata/Kestrolin", "not a folder");
  auto blocked = run_git_setup();
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
  EXPECT_EQ(global_list(), "");
  std::filesystem::remove(path("appdata/Kestrolin"));

  // git missing: the launcher is written, no setting changes, the OS text has no prefix.
  no_git_on_path();
  auto no_git = run_git_setup();
  ASSERT_FALSE(no_git.ok());
  EXPECT_EQ(no_git.error(), "program not found");
  EXPECT_EQ(read("appdata/Kestrolin/kestrolin-git"), launcher_script_text());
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
      {"empty", "", true},
      {"not UTF-8", text + "\xff", true},
  };
  for (const auto& c : cases) {
    write("appdata/Kestrolin/kestrolin-git", c.content);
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

  unsetenv("APPDATA");
  unsetenv("HOME");
  EXPECT_FALSE(check_git_status().installed);
  EXPECT_FALSE(check_git_status().outdated);
}

TEST_F(IntegrationTest, RemovalUnsetsOnlyWhatSetUpWrote) {
  ASSERT_TRUE(run_git_setup().ok());
  set_global("mergetool.keepBackup", "true");
  ASSERT_TRUE(remove_git_integration().ok());
  EXPECT_FALSE(std::filesystem::exists(launcher()));
  EXPECT_TRUE(std::filesystem::is_directory(path("appdata/Kestrolin")));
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

  unsetenv("APPDATA");
  unsetenv("HOME");
  auto no_env = remove_git_integration();
  ASSERT_FALSE(no_env.ok());
  EXPECT_EQ(no_env.error(), "environment variable not found");
}

}  // namespace
}  // namespace kestrolin::git
