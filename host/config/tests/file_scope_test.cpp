#include "config/file_scope.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "config/permissions.h"
#include "test_support.h"

namespace kestrolin::config {
namespace {

using testing::ScopedEnv;

const ServiceScope& fs_scope() {
  static const PermissionGrants grants = build_permission_grants();
  return grants.globalScopes.at("fs");
}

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
  for (auto [path, expected] : cases) EXPECT_EQ(normalize_path(path), expected) << path;
}

TEST(FileScopeCheck, ConfiguredScopeAdmitsTheFoldersAndTheirDirectEntries) {
  FileScope scope(fs_scope(), kFolders);
  struct Case {
    const char* path;
    const char* served;  // the normalised path, or nullptr when refused
  };
  const Case cases[] = {
      {"/home/ann", "/home/ann"},
      {"/home/ann/", "/home/ann"},
      {"/home/ann/notes.txt", "/home/ann/notes.txt"},
      {"/home/ann/.bashrc", "/home/ann/.bashrc"},
      {"//home//ann///notes.txt", "/home/ann/notes.txt"},
      {"/home/ann/./notes.txt", "/home/ann/notes.txt"},
      {"/home/ann/sub/../notes.txt", "/home/ann/notes.txt"},
      {"/HOME/Ann/Notes.TXT", "/HOME/Ann/Notes.TXT"},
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
      EXPECT_EQ(result.error(), std::string("forbidden path: ") + c.path);
    }
  }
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
  auto home =
      std::filesystem::temp_directory_path() / ("kestrolin-scope-" + std::to_string(getpid()));
  std::filesystem::create_directories(home / "sub");
  ASSERT_EQ(::chdir(home.c_str()), 0);
  FileScope scope(fs_scope(), {home.string(), "", ""});
  auto direct = scope.check("notes.txt");
  auto deep = scope.check("sub/notes.txt");
  auto up = scope.check("sub/../notes.txt");
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  std::filesystem::remove_all(home);

  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(direct.value(), home.string() + "/notes.txt");
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "forbidden path: sub/notes.txt");
  EXPECT_TRUE(up.ok());
}

TEST(FileScopeCheck, AdmissionsAddExactFilesAndWholeFolders) {
  FileScope scope(fs_scope(), kFolders);
  EXPECT_FALSE(scope.check("/srv/repo/src/merge.txt").ok());
  scope.admit_file("/srv/repo/./src//merge.txt");
  scope.admit_folder("/data/dropped/");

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
  files.admit_folder("/home/ann/.ssh");
  EXPECT_FALSE(files.check("/home/ann/.ssh").ok());
  EXPECT_FALSE(files.check("/home/ann/.ssh/id_ed25519").ok());
  EXPECT_FALSE(files.check("/home/ann/server.KEY").ok());
  EXPECT_TRUE(files.check("/home/ann/keys.txt").ok());
}

TEST(FileScopeCheck, AdmissionsAreSafeAcrossThreads) {
  FileScope scope(fs_scope(), kFolders);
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
  EXPECT_TRUE(scope.check("/srv/3/199").ok());
}

class ScopeFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ =
        std::filesystem::temp_directory_path() / ("kestrolin-folders-" + std::to_string(getpid()));
    std::filesystem::create_directories(root_ / "config");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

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
    std::filesystem::remove(root_ / "config" / "user-dirs.dirs");
    if (c.user_dirs) user_dirs(*c.user_dirs);
    ScopedEnv home_env("HOME", home + "/");
    ScopedEnv config_env("XDG_CONFIG_HOME", config);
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
  EXPECT_EQ(folders.home, "");
  EXPECT_EQ(folders.documents, "");
  EXPECT_EQ(folders.temp, "/tmp");
  FileScope scope(fs_scope(), folders);
  EXPECT_FALSE(scope.check("/notes.txt").ok());
  EXPECT_TRUE(scope.check("/tmp/notes.txt").ok());
}

}  // namespace
}  // namespace kestrolin::config
