/*
 * Tests the file-system scope that decides whether a path may be served. The scope is built from
 * the "fs" global scope of the permission grants plus the home, documents and temporary folders. A
 * path is made absolute and resolved, then matched against the allow entries with those folders
 * filled in, against files and folders admitted at run time, and against deny entries that win
 * over both. A refusal reads "forbidden path: " followed by the path as given. Lexical tests use
 * paths that need not exist, one fixture builds real folders and links to show resolution, and
 * another checks how the folders are read from environment variables and user-dirs.dirs.
 */
#include "config/file_scope.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "config/permissions.h"
#include "test_support.h"

namespace kestrolin::config {
namespace {

using testing::ScopedEnv;

// Built once and kept for the whole run, so the returned reference stays valid; at() throws if the
// grants lack an "fs" scope.
const ServiceScope& fs_scope() {
  static const PermissionGrants grants = build_permission_grants();
  return grants.globalScopes.at("fs");
}

// In the order home, documents, temporary folder, the same fields scope_folders_from_environment
// fills.
const ScopeFolders kFolders{"/home/ann", "/home/ann/Documents", "/tmp/t"};

TEST(NormalizePath, DropsDotsAndRepeatedSeparators) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},
      {"//", "/"},
      {"/a/b", "/a/b"},
      {"/a/b/", "/a/b"},
      {"//a///b//", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/a/../../..", "/"},
      {"/../etc", "/etc"},
      {"/a/..b/c..", "/a/..b/c.."},
      {"/a/.../b", "/a/.../b"},
  };
  // normalize_path works on text alone: ".." above the root stays at "/", a trailing slash is
  // dropped except on the root, and names that merely contain dots are kept.
  for (auto [path, expected] : cases) EXPECT_EQ(normalize_path(path), expected) << path;
}

TEST(FileScopeCheck, ConfiguredScopeAdmitsTheFoldersAndTheirDirectEntries) {
  FileScope scope(fs_scope(), kFolders);
  struct Case {
    const char* path;
    const char* served;  // the normalised path, or nullptr when refused
  };
  // "/home/ann/.bashrc" shows that "*" also matches names starting with a dot. "/home/annex" shows
  // a folder matches only up to a separator. ".." is folded before matching, so
  // "/home/ann/sub/../notes.txt" passes and "/home/ann/../bob" does not.
  const Case cases[] = {
      {"/home/ann", "/home/ann"},
      {"/home/ann/", "/home/ann"},
      {"/home/ann/notes.txt", "/home/ann/notes.txt"},
      {"/home/ann/.bashrc", "/home/ann/.bashrc"},
      {"//home//ann///notes.txt", "/home/ann/notes.txt"},
      {"/home/ann/./notes.txt", "/home/ann/notes.txt"},
      {"/home/ann/sub/../notes.txt", "/home/ann/notes.txt"},
      {"/HOME/Ann/Notes.TXT", nullptr},  // letter case is told apart
      {"/home/ann/Documents/report.md", "/home/ann/Documents/report.md"},
      {"/tmp/t", "/tmp/t"},
      {"/tmp/t/x.patch", "/tmp/t/x.patch"},
      {"/home/ann/sub/deep.txt", nullptr},
      {"/home/ann/Documents/a/b.md", nullptr},
      {"/home/ann/../bob/notes.txt", nullptr},
      {"/home/ann/a/../../bob", nullptr},
      {"/home/ann/x/../../../etc/passwd", nullptr},
      {"/home/annex/notes.txt", nullptr},
      {"/home", nullptr},
      {"/", nullptr},
      {"/etc/passwd", nullptr},
      {"/tmp/other.txt", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto result = scope.check(c.path);
    if (c.served) {
      ASSERT_TRUE(result.ok()) << c.path << ": " << result.error();
      EXPECT_EQ(result.value(), c.served);
    } else {
      ASSERT_FALSE(result.ok()) << c.path;
      // The error repeats the path as given, not its normalised form.
      EXPECT_EQ(result.error(), std::string("forbidden path: ") + c.path);
    }
  }
  // The 13 bytes include the NUL; such a path is refused rather than cut short at the NUL.
  EXPECT_FALSE(scope.check(std::string_view("/home/ann/a\0b", 13)).ok());
}

TEST(FileScopeCheck, FolderNamesAreLiteralAndUnresolvedVariablesMatchNothing) {
  FileScope odd(fs_scope(), {"/home/a*b", "", "/tmp"});
  EXPECT_TRUE(odd.check("/home/a*b/f").ok());
  EXPECT_FALSE(odd.check("/home/axyzb/f").ok());
  EXPECT_FALSE(odd.check("/").ok());
  EXPECT_FALSE(odd.check("/Documents").ok());
  EXPECT_FALSE(odd.check("/x").ok());
}

TEST(FileScopeCheck, RelativePathsAreTakenAgainstTheCurrentFolder) {
  auto cwd = std::filesystem::current_path();
  // The process id keeps the folder name apart from other processes running the same test.
  auto home =
      std::filesystem::temp_directory_path() / ("kestrolin-scope-" + std::to_string(getpid()));
  std::filesystem::create_directories(home / "sub");
  // check takes relative paths against the working folder, which is process-wide state.
  ASSERT_EQ(::chdir(home.c_str()), 0);
  FileScope scope(fs_scope(), {home.string(), "", ""});
  auto direct = scope.check("notes.txt");
  auto deep = scope.check("sub/notes.txt");
  auto up = scope.check("sub/../notes.txt");
  // The old folder is restored and the temporary one removed before any assertion, so a failing
  // ASSERT cannot leave the process inside a deleted folder.
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  std::filesystem::remove_all(home);

  ASSERT_TRUE(direct.ok());
  // The served value is absolute: "notes.txt" becomes home + "/notes.txt".
  EXPECT_EQ(direct.value(), home.string() + "/notes.txt");
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "forbidden path: sub/notes.txt");
  // "sub/../notes.txt" folds back to a direct entry of home, so it passes while "sub/notes.txt"
  // does not.
  EXPECT_TRUE(up.ok());
}

TEST(FileScopeCheck, AdmissionsAddExactFilesAndWholeFolders) {
  FileScope scope(fs_scope(), kFolders);
  EXPECT_FALSE(scope.check("/srv/repo/src/merge.txt").ok());
  // Admission normalises its argument, so this spelling admits "/srv/repo/src/merge.txt".
  scope.admit_file("/srv/repo/./src//merge.txt");
  scope.admit_folder("/data/dropped/");

  // An admitted file covers that exact path only, not its folder and nothing beneath it. An
  // admitted folder covers itself and any depth below, but not a sibling sharing its prefix, its
  // parent or a ".." escape.
  const std::pair<const char*, bool> cases[] = {
      {"/srv/repo/src/merge.txt", true},
      {"/srv/repo/src/../src/merge.txt", true},
      {"/srv/repo/src/other.txt", false},
      {"/srv/repo/src", false},
      {"/srv/repo/src/merge.txt/x", false},
      {"/data/dropped", true},
      {"/data/dropped/a.txt", true},
      {"/data/dropped/a/b/c/d.txt", true},
      {"/data/droppedx/a.txt", false},
      {"/data/dropped/../secret.txt", false},
      {"/data", false},
  };
  for (auto [path, allowed] : cases) EXPECT_EQ(scope.check(path).ok(), allowed) << path;
}

TEST(FileScopeCheck, DenyEntriesWinOverEverything) {
  ServiceScope scope = fs_scope();
  scope.deny = {"$HOME/.ssh", "$HOME/.ssh/**", "$HOME/*.key"};
  FileScope files(scope, kFolders);
  // Even an explicit folder admission does not override the deny entries.
  files.admit_folder("/home/ann/.ssh");
  EXPECT_FALSE(files.check("/home/ann/.ssh").ok());
  EXPECT_FALSE(files.check("/home/ann/.ssh/id_ed25519").ok());
  EXPECT_FALSE(files.check("/home/ann/server.key").ok());
  EXPECT_TRUE(files.check("/home/ann/server.KEY").ok());  // letter case is told apart
  EXPECT_TRUE(files.check("/home/ann/keys.txt").ok());
}

TEST(FileScopeCheck, AdmissionsAreSafeAcrossThreads) {
  FileScope scope(fs_scope(), kFolders);
  // 4 threads of 200 admissions give 800 paths, each checked right after its own admission while
  // other threads keep admitting.
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&scope, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string path = "/srv/" + std::to_string(t) + "/" + std::to_string(i);
        scope.admit_file(path);
        EXPECT_TRUE(scope.check(path).ok());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // After the joins, the last path of the last thread must still be admitted.
  EXPECT_TRUE(scope.check("/srv/3/199").ok());
}

// The scope on real files: case told apart, links followed for entries and admissions alike,
// "." and ".." folded on the real folders, and nothing after a file.
class FileScopeOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place with a unique name, so tmpl.data() must be writable.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrolin-scope-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // canonical strips any links in the temporary folder's own path, so expected paths built from
    // root_ match the resolved paths the scope returns.
    root_ = std::filesystem::canonical(tmpl).string();
    for (const char* dir : {"ab/sub", "AB", "outside"}) {
      std::filesystem::create_directories(at(dir));
    }
    // Each file holds its own relative path as text; "ab" and "AB" differ only in letter case.
    for (const char* file : {"ab/notes.txt", "ab/sub/deep.txt", "AB/twin.txt", "outside/secret.txt",
                             "outside/Chosen.txt", "outside/other.txt"}) {
      std::ofstream(at(file)) << file;
    }
    // Relative link targets are read from the link's own folder: "ab/in-link" leads to
    // ab/notes.txt, and "home-link" at the root leads to ab.
    link("notes.txt", "ab/in-link");
    link(at("outside/secret.txt"), "ab/out-link");
    link("sub/deep.txt", "ab/deep-link");
    // "dangling-in" and "dangling-out" lead to files that do not exist, inside and outside ab;
    // loop-a and loop-b lead to each other.
    link("new.txt", "ab/dangling-in");
    link(at("outside/new.txt"), "ab/dangling-out");
    link("ab", "home-link");
    link(at("ab/sub"), "sub-link");
    link("Chosen.txt", "outside/chosen-link");
    link("loop-b", "ab/loop-a");
    link("loop-a", "ab/loop-b");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string at(const std::string& rel) const { return root_ + "/" + rel; }
  // Creates a link at root_/rel whose target text is kept as given, relative or absolute.
  void link(const std::string& target, const std::string& rel) const {
    std::filesystem::create_symlink(target, at(rel));
  }

  std::string root_;
};

TEST_F(FileScopeOnDisk, MatchesTheResolvedPathWithCaseToldApart) {
  const std::string home = at("ab");
  // A link is served as its target, so "in-link" gives notes.txt; "out-link" is refused though it
  // lives in ab, and "deep-link" lands two levels down. "sub-link/../notes.txt" applies ".." to
  // the real folder ab/sub and lands in ab, where text folding alone would give the root. A
  // missing final name is judged where it would be, so "dangling-in" and "new.txt" pass. Any
  // slash, "." or ".." after a file refuses the path, and so does the loop.
  struct Case {
    std::string path;
    std::string served;  // the resolved path; empty when refused
  } cases[] = {
      {home + "/notes.txt", home + "/notes.txt"},
      {at("AB/twin.txt"), ""},
      {at("Ab/notes.txt"), ""},
      {home + "/in-link", home + "/notes.txt"},
      {home + "/out-link", ""},
      {home + "/deep-link", ""},
      {home + "/dangling-in", home + "/new.txt"},
      {home + "/dangling-out", ""},
      {at("home-link/notes.txt"), home + "/notes.txt"},
      {at("sub-link/../notes.txt"), home + "/notes.txt"},
      {at("sub-link/deep.txt"), ""},
      {home + "/sub/", home + "/sub"},
      {home + "/notes.txt/", ""},
      {home + "/notes.txt/.", ""},
      {home + "/notes.txt/..", ""},
      {home + "/in-link/", ""},
      {home + "/notes.txt/x", ""},
      {home + "/loop-a", ""},
      {home + "/new.txt", home + "/new.txt"},
  };
  // HOME given through a link, as the scope's entries are resolved too.
  for (const std::string& given_home : {home, at("home-link")}) {
    // SCOPED_TRACE names which spelling of home a failure came from.
    SCOPED_TRACE(given_home);
    // Giving home through home-link must produce the same results, since the folder values are
    // resolved before matching.
    FileScope scope(fs_scope(), {given_home, "", ""});
    for (const auto& c : cases) {
      auto r = scope.check(c.path);
      if (c.served.empty()) {
        // On a wrong acceptance the message shows what was served.
        ASSERT_FALSE(r.ok()) << c.path << " served as " << r.value();
        EXPECT_EQ(r.error(), "forbidden path: " + c.path);
      } else {
        ASSERT_TRUE(r.ok()) << c.path << ": " << r.error();
        EXPECT_EQ(r.value(), c.served) << c.path;
      }
    }
  }
}

TEST_F(FileScopeOnDisk, AdmissionsAreOfTheFilesTheyResolveTo) {
  FileScope scope(fs_scope(), {at("ab"), "", ""});
  // The admission holds where the link leads, Chosen.txt. That file then passes under any spelling
  // of its path, but not with other letter case, a trailing slash, or as its neighbour other.txt.
  scope.admit_file(at("outside/chosen-link"));
  // Admitting through sub-link admits ab/sub and everything below it, so deep.txt passes although
  // the home entries reach only one level down.
  scope.admit_folder(at("sub-link/"));
  const std::pair<std::string, bool> cases[] = {
      {at("outside/chosen-link"), true},  {at("outside/Chosen.txt"), true},
      {at("outside/./Chosen.txt"), true}, {at("outside/CHOSEN.TXT"), false},
      {at("outside/chosen.txt"), false},  {at("outside/Chosen.txt/"), false},
      {at("outside/other.txt"), false},   {at("ab/sub/deep.txt"), true},
      {at("sub-link/deep.txt"), true},
  };
  for (const auto& [path, allowed] : cases) EXPECT_EQ(scope.check(path).ok(), allowed) << path;

  // The link now leads elsewhere: it is judged by its new target.
  std::filesystem::remove(at("outside/chosen-link"));
  link("other.txt", "outside/chosen-link");
  // Each check resolves the link again, now to other.txt, while the admission still covers
  // Chosen.txt.
  EXPECT_FALSE(scope.check(at("outside/chosen-link")).ok());
  EXPECT_TRUE(scope.check(at("outside/Chosen.txt")).ok());
}

TEST_F(FileScopeOnDisk, ResolvePath) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {at("ab/in-link"), at("ab/notes.txt")},
      {at("home-link//sub/./deep.txt"), at("ab/sub/deep.txt")},
      {at("sub-link/.."), at("ab")},
      {at("ab/missing/../notes.txt"), at("ab/notes.txt")},
      {at("ab/missing/more/"), at("ab/missing/more")},
      {at("ab/dangling-out"), at("outside/new.txt")},
      {at("ab/notes.txt/"), std::nullopt},
      {at("ab/loop-a"), std::nullopt},
      {"", std::nullopt},
      {"/", "/"},
      {"/..", "/"},
  };
  // resolve_path follows links, folds ".." against real folders and keeps missing trailing names
  // as text. It gives nothing for an empty path, a slash after a file or a link loop, and keeps
  // "/.." at "/".
  for (const auto& [path, expected] : cases) EXPECT_EQ(resolve_path(path), expected) << path;
}

class ScopeFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ =
        std::filesystem::temp_directory_path() / ("kestrolin-folders-" + std::to_string(getpid()));
    // XDG_CONFIG_HOME is pointed at this config folder, so user-dirs.dirs is read from it.
    std::filesystem::create_directories(root_ / "config");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Writes the user-dirs.dirs file that the folder lookup reads.
  void user_dirs(const std::string& text) {
    std::ofstream(root_ / "config" / "user-dirs.dirs") << text;
  }

  std::filesystem::path root_;
};

TEST_F(ScopeFoldersTest, ReadsTheEnvironmentAndUserDirs) {
  const std::string home = (root_ / "home").string();
  const std::string config = (root_ / "config").string();
  struct Case {
    std::optional<std::string> documents_env;
    std::optional<std::string> user_dirs;
    std::optional<std::string> tmpdir;
    std::string documents;
    std::string temp;
  };
  // With no settings, documents is home + "/Documents" and temp is "/tmp". An absolute
  // XDG_DOCUMENTS_DIR in the environment wins over the file. In the file, "$HOME" is expanded,
  // comments and other keys are skipped, blanks around "=" are allowed and \" is unescaped.
  // Relative values from the file, the environment or TMPDIR fall back to the defaults. Trailing
  // slashes are dropped, so "$HOME/" gives home.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, home + "/Documents", "/tmp"},
      {"/srv/docs/", "XDG_DOCUMENTS_DIR=\"/ignored\"\n", "/var/tmp/", "/srv/docs", "/var/tmp"},
      {std::nullopt,
       "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/My Docs\"\n",
       "relative", home + "/My Docs", "/tmp"},
      {std::nullopt, "  XDG_DOCUMENTS_DIR = \"/data/\\\"q\\\"\"\n", std::nullopt, "/data/\"q\"",
       "/tmp"},
      {std::nullopt, "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", std::nullopt, home, "/tmp"},
      {std::nullopt, "XDG_DOCUMENTS_DIR=\"relative/docs\"\n", std::nullopt, home + "/Documents",
       "/tmp"},
      {"not/absolute", std::nullopt, std::nullopt, home + "/Documents", "/tmp"},
  };
  for (const auto& c : cases) {
    // Removing the file first keeps one case's file from reaching the next case.
    std::filesystem::remove(root_ / "config" / "user-dirs.dirs");
    if (c.user_dirs) user_dirs(*c.user_dirs);
    // HOME ends in a slash, yet folders.home is expected without it.
    ScopedEnv home_env("HOME", home + "/");
    ScopedEnv config_env("XDG_CONFIG_HOME", config);
    // A std::nullopt value is used where a case has no setting for that variable.
    ScopedEnv documents_env("XDG_DOCUMENTS_DIR", c.documents_env);
    ScopedEnv tmp_env("TMPDIR", c.tmpdir);
    ScopeFolders folders = scope_folders_from_environment();
    EXPECT_EQ(folders.home, home);
    EXPECT_EQ(folders.documents, c.documents) << c.user_dirs.value_or("(no user-dirs)");
    EXPECT_EQ(folders.temp, c.temp);
  }
}

TEST_F(ScopeFoldersTest, WithoutHomeOnlyTheTemporaryFolderResolves) {
  ScopedEnv home_env("HOME", std::nullopt);
  ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv documents_env("XDG_DOCUMENTS_DIR", std::nullopt);
  ScopedEnv tmp_env("TMPDIR", std::nullopt);
  ScopeFolders folders = scope_folders_from_environment();
  // Without HOME the documents folder cannot be derived either, so both stay empty and only the
  // default temporary folder remains.
  EXPECT_EQ(folders.home, "");
  EXPECT_EQ(folders.documents, "");
  EXPECT_EQ(folders.temp, "/tmp");
  FileScope scope(fs_scope(), folders);
  // Empty folders leave the home entries matching nothing, so "/notes.txt" is refused while the
  // temporary folder still admits its entries.
  EXPECT_FALSE(scope.check("/notes.txt").ok());
  EXPECT_TRUE(scope.check("/tmp/notes.txt").ok());
}

}  // namespace
}  // namespace kestrolin::config
