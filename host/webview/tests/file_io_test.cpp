#include "webview/services/file_io.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace kestrolin::webview {
namespace {

namespace fs = std::filesystem;

const std::string kNew("new\0bytes\r\nwithout a final newline", 34);

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "file-io-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  void put(const std::string& name, const std::string& bytes, mode_t mode) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
    ASSERT_EQ(::chmod(path(name).c_str(), mode), 0);
  }

  std::string content(const std::string& name) const {
    auto read = read_file(path(name));
    EXPECT_TRUE(read) << read.error();
    return read ? read.value() : "";
  }

  mode_t mode(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(::stat(path(name).c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  // Nothing but these names, so no temporary was left behind.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
    return names;
  }

  fs::path dir_;
};

TEST_F(FileIoTest, ReplacesContentAndKeepsMode) {
  for (mode_t m : {0640, 0755}) {
    SCOPED_TRACE(m);
    put("merged.txt", std::string(100000, 'x'), m);
    auto written = write_file(path("merged.txt"), kNew);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(content("merged.txt"), kNew);
    EXPECT_EQ(mode("merged.txt"), m);
    EXPECT_EQ(entries(), std::set<std::string>{"merged.txt"});
  }
}

TEST_F(FileIoTest, NewFileTakesTheUmask) {
  for (mode_t mask : {022, 077}) {
    SCOPED_TRACE(mask);
    std::string name = "new-" + std::to_string(mask);
    mode_t before = ::umask(mask);
    auto written = write_file(path(name), kNew);
    ::umask(before);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(content(name), kNew);
    EXPECT_EQ(mode(name), 0666 & ~mask);
  }
  EXPECT_EQ(entries(), (std::set<std::string>{"new-18", "new-63"}));
}

TEST_F(FileIoTest, SymbolicLinkStaysALink) {
  put("target.txt", "old", 0644);
  fs::create_directory(dir_ / "links");
  fs::create_symlink("../target.txt", dir_ / "links" / "link.txt");
  auto written = write_file(path("links/link.txt"), kNew);
  ASSERT_TRUE(written) << written.error();
  EXPECT_TRUE(fs::is_symlink(dir_ / "links" / "link.txt"));
  EXPECT_EQ(fs::read_symlink(dir_ / "links" / "link.txt"), "../target.txt");
  EXPECT_EQ(content("target.txt"), kNew);
  EXPECT_EQ(entries(), (std::set<std::string>{"links", "target.txt"}));
  EXPECT_EQ(fs::directory_iterator(dir_ / "links")->path().filename(), "link.txt");
}

TEST_F(FileIoTest, HardLinkedFileKeepsItsLinks) {
  put("one.txt", "old", 0644);
  fs::create_hard_link(dir_ / "one.txt", dir_ / "two.txt");
  auto written = write_file(path("one.txt"), kNew);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(content("one.txt"), kNew);
  EXPECT_EQ(content("two.txt"), kNew);
  EXPECT_EQ(fs::hard_link_count(dir_ / "two.txt"), 2u);
  EXPECT_EQ(entries(), (std::set<std::string>{"one.txt", "two.txt"}));
}

TEST_F(FileIoTest, FailedWriteLeavesTheOriginal) {
  put("merged.txt", "<<<<<<< ours\na\n=======\nb\n>>>>>>> theirs\n", 0640);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limited = before;
  limited.rlim_cur = 4096;
  auto handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto written = write_file(path("merged.txt"), std::string(65536, 'r'));
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, handler);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "File too large (os error 27)");
  EXPECT_EQ(content("merged.txt"), "<<<<<<< ours\na\n=======\nb\n>>>>>>> theirs\n");
  EXPECT_EQ(mode("merged.txt"), 0640u);
  EXPECT_EQ(entries(), std::set<std::string>{"merged.txt"});
}

TEST_F(FileIoTest, FilePermissionsStillDecide) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  put("read-only.txt", "old", 0444);
  EXPECT_EQ(write_file(path("read-only.txt"), kNew).error(), "Permission denied (os error 13)");
  EXPECT_EQ(content("read-only.txt"), "old");

  // A folder the user may not write: the writable file is written in place.
  put("writable.txt", "old", 0644);
  ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  auto written = write_file(path("writable.txt"), kNew);
  ::chmod(dir_.c_str(), 0755);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(content("writable.txt"), kNew);
  EXPECT_EQ(entries(), (std::set<std::string>{"read-only.txt", "writable.txt"}));
}

TEST_F(FileIoTest, ErrorsAreTheOsText) {
  EXPECT_EQ(read_file(path("absent")).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(write_file(path("absent/file"), "x").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(write_file(dir_.string(), "x").error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace kestrolin::webview
