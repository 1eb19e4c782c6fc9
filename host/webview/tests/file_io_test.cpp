/*
 * Tests read_file and write_file on real files in a fresh temporary folder made for each test. A
 * write either goes through a temporary that then replaces the file or, when the file has a second
 * hard link or its folder cannot be written, goes in place. The tests check that both paths keep
 * the content, mode and links and leave no stray entry. Failures such as a size limit, a full file
 * system, permissions or a file that is not regular must leave the original whole and report the
 * system's own error text. Reads are refused above kMaxReadBytes and for anything that is not a
 * regular file.
 */
#include "webview/services/file_io.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string_view>
#include <vector>

#include "common/tests/private_mount.h"

#include "common/tests/unless_blocked.h"

namespace kestrolin::webview {
namespace {

namespace fs = std::filesystem;
using kestrolin::testing::unless_blocked;

// The explicit length of 34 keeps the embedded NUL and everything after it; a string built from
// the literal alone would stop after "new". The CR LF and the missing final newline make any
// change to the bytes visible.
const std::string kNew("new\0bytes\r\nwithout a final newline", 34);

// Runs `fn` with files limited to `bytes` (RLIMIT_FSIZE), the signal of a write beyond it ignored.
void with_file_size_limit(rlim_t bytes, const std::function<void()>& fn) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limited = before;
  limited.rlim_cur = bytes;
  // SIGXFSZ must be ignored first: its default action ends the process, while ignored it lets a
  // write past the limit fail with an error that write_file can report.
  auto handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  fn();
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, handler);
}

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, so afterwards the string holds
    // the new folder's name.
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

  // On a failed read the test is marked failed and an empty string is returned, so the comparisons
  // that follow still run.
  std::string content(const std::string& name) const {
    auto read = read_file(path(name));
    EXPECT_TRUE(read) << read.error();
    return read ? read.value() : "";
  }

  mode_t mode(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(::stat(path(name).c_str(), &st), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits of st_mode.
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
    // The old file of 100000 bytes shrinks to kNew's 34 bytes, so any stale bytes left past the
    // new end would show.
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
  // Octal 022 and 077 print as 18 and 63, which gives the names new-18 and new-63; the new files
  // get 0666 masked, that is 0644 and 0600.
  EXPECT_EQ(entries(), (std::set<std::string>{"new-18", "new-63"}));
}

TEST_F(FileIoTest, SymbolicLinkStaysALink) {
  put("target.txt", "old", 0644);
  fs::create_directory(dir_ / "links");
  // The relative target is resolved from links/, so the link must keep it as written rather than
  // be replaced by a file.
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
  // Both names still share one inode, so the write changed the existing file rather than putting a
  // new file under one name.
  EXPECT_EQ(fs::hard_link_count(dir_ / "two.txt"), 2u);
  EXPECT_EQ(entries(), (std::set<std::string>{"one.txt", "two.txt"}));
}

// Bytes given in pieces land one after another, through a temporary and in place alike.
TEST_F(FileIoTest, PiecesAreWrittenInTheirOrder) {
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
      {{"one ", "", "two ", "three"}, "one two three"},
      {{kNew}, kNew},
      {{"", ""}, ""},
      {{}, ""},
  };
  for (bool linked : {false, true}) {
    for (const auto& [pieces, joined] : cases) {
      SCOPED_TRACE(::testing::Message() << linked << " " << joined);
      // The folder is rebuilt for each case so that a hard link left by the previous case cannot
      // change which write path is taken.
      fs::remove_all(dir_);
      fs::create_directory(dir_);
      put("merged.txt", std::string(100, 'x'), 0644);
      // A second link sends the write in place, as the gate test shows, so every case runs through
      // both the temporary and the in-place path.
      if (linked) fs::create_hard_link(dir_ / "merged.txt", dir_ / "other.txt");
      auto written = write_file(path("merged.txt"), pieces);
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(content("merged.txt"), joined);
      EXPECT_EQ(entries().size(), linked ? 2u : 1u);
    }
  }
}

TEST_F(FileIoTest, FailedWriteLeavesTheOriginal) {
  put("merged.txt", "<<<<<<< ours\na\n=======\nb\n>>>>>>> theirs\n", 0640);
  Result<void> written;
  // A limit of 4096 bytes stops the 65536 new bytes, and the write reports error 27, the system's
  // "file too large".
  with_file_size_limit(4096,
                       [&] { written = write_file(path("merged.txt"), std::string(65536, 'r')); });
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "File too large (os error 27)");
  EXPECT_EQ(content("merged.txt"), "<<<<<<< ours\na\n=======\nb\n>>>>>>> theirs\n");
  EXPECT_EQ(mode("merged.txt"), 0640u);
  EXPECT_EQ(entries(), std::set<std::string>{"merged.txt"});
}

// The gate is asked once, just before the file changes: through a temporary (already written
// whole by then) or in place (before anything is written). Its refusal is the write's, and
// leaves the file as it was and no temporary.
TEST_F(FileIoTest, TheGateDecidesBeforeTheFileChanges) {
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    put("merged.txt", "old", 0644);
    if (linked) fs::create_hard_link(dir_ / "merged.txt", dir_ / "other.txt");
    const std::set<std::string> names =
        linked ? std::set<std::string>{"merged.txt", "other.txt"} : std::set<std::string>{"merged.txt"};
    for (bool pass : {false, true}) {
      SCOPED_TRACE(pass);
      int asked = 0;
      std::string temporary;
      auto written = write_file(path("merged.txt"), kNew, [&]() -> Result<void> {
        ++asked;
        EXPECT_EQ(content("merged.txt"), "old");
        for (const auto& name : entries()) {
          // Any entry outside the expected names is the temporary; reading it here shows whether
          // it already holds the whole new content when the gate is asked.
          if (!names.contains(name)) temporary = read_file(path(name)).value();
        }
        if (!pass) return fail("refused");
        return {};
      });
      EXPECT_EQ(asked, 1);
      // A linked file is written in place, so no temporary is seen; otherwise the temporary
      // already holds all of kNew.
      EXPECT_EQ(temporary, linked ? "" : kNew);
      EXPECT_EQ(entries(), names);
      if (pass) {
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(content("merged.txt"), kNew);
      } else {
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), "refused");
        EXPECT_EQ(content("merged.txt"), "old");
      }
    }
  }
}

// A merged file with two hard links is written in place. With too little room for the new
// content (a file-size limit, a full file system), the write fails before it has touched a byte:
// the old content stays whole behind both names and the error is the system's.
TEST_F(FileIoTest, InPlaceWriteWithoutRoomLeavesTheOriginal) {
  std::string old = "<<<<<<< ours\n";
  while (old.size() < 20933 - 16) old += "a line of the merged file\n";
  old.resize(20933 - 16, '.');
  old += "\n>>>>>>> theirs\n";
  ASSERT_EQ(old.size(), 20933u);
  // The 40000 new bytes exceed both the 32768-byte limit and the room left below, while the old
  // 20933 bytes already exist, so only the new content lacks room.
  const std::string merged(40000, 'm');

  // What the write left behind: the error and whether both names still hold the old content.
  auto attempt = [&](const fs::path& folder) {
    std::ofstream(folder / "merged.txt", std::ios::binary) << old;
    fs::create_hard_link(folder / "merged.txt", folder / "link.txt");
    // The old file and its link are made before the closure is returned, so the setup is finished
    // before the limit or the filler takes effect.
    return [&, folder] {
      auto written = write_file((folder / "merged.txt").string(), merged);
      auto one = read_file((folder / "merged.txt").string());
      auto two = read_file((folder / "link.txt").string());
      return (written ? std::string("written") : written.error()) + "|" +
             std::to_string(one ? one.value().size() : 0) + "|" +
             (one && two && one.value() == old && two.value() == old ? "whole" : "changed");
    };
  };

  // A file-size limit of 32 KiB.
  {
    fs::create_directory(dir_ / "limited");
    auto write = attempt(dir_ / "limited");
    std::string outcome;
    with_file_size_limit(32768, [&] { outcome = write(); });
    EXPECT_EQ(outcome, "File too large (os error 27)|20933|whole");
  }

  // A file system with no room left.
  fs::create_directory(dir_ / "small");
  const fs::path small = dir_ / "small";
  auto outcome = kestrolin::testing::with_private_tmpfs(small.string(), "size=64k", [&] {
    auto write = attempt(small);
    // Fill what is left.
    std::ofstream filler(small / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    // Blocks are written and flushed until the stream fails, which leaves the 64k file system with
    // no free space before the write.
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
    filler.close();
    return write();
  });
  // An empty outcome means no private mount could be made here, so this case is reported as
  // skipped rather than failed.
  if (!outcome) {
    std::cout << "[ SKIPPED ] the full file system: no mount namespace can be made here\n";
  } else {
    EXPECT_EQ(*outcome, "No space left on device (os error 28)|20933|whole");
  }
}

TEST_F(FileIoTest, FilePermissionsStillDecide) {
  // Root is not bound by permission bits, so the refusal below would not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  put("read-only.txt", "old", 0444);
  EXPECT_EQ(write_file(path("read-only.txt"), kNew).error(), "Permission denied (os error 13)");
  EXPECT_EQ(content("read-only.txt"), "old");

  // A folder the user may not write: the writable file is written in place.
  put("writable.txt", "old", 0644);
  // With the folder at 0555 no temporary can be created beside the file.
  ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  auto written = write_file(path("writable.txt"), kNew);
  ::chmod(dir_.c_str(), 0755);
  // The folder's mode is restored before this check, so a failed assertion cannot leave a folder
  // that TearDown is unable to clear.
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(content("writable.txt"), kNew);
  EXPECT_EQ(entries(), (std::set<std::string>{"read-only.txt", "writable.txt"}));
}

TEST_F(FileIoTest, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  fs::create_symlink(path("pipe"), dir_ / "link-to-pipe");
  fs::create_symlink("/dev/zero", dir_ / "link-to-zero");
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path("socket").c_str());
  // Binding creates the socket's entry at path("socket"), and the entry stays after close, as the
  // final entries() check expects.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {path("pipe"), "not a regular file: it is a named pipe"},
      {path("link-to-pipe"), "not a regular file: it is a named pipe"},
      {"/dev/zero", "not a regular file: it is a character device"},
      {path("link-to-zero"), "not a regular file: it is a character device"},
      {path("socket"), "not a regular file: it is a socket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Opening a pipe that has no writer blocks, and /dev/zero never ends, so each call runs
    // through unless_blocked, whose empty result stands for a call that waited.
    auto read = unless_blocked([&] { return read_file(c.path); });
    ASSERT_TRUE(read) << "the read waits";
    ASSERT_FALSE(*read);
    EXPECT_EQ(read->error(), c.error);
    auto written = unless_blocked([&] { return write_file(c.path, kNew); });
    ASSERT_TRUE(written) << "the write waits";
    ASSERT_FALSE(*written);
    EXPECT_EQ(written->error(), c.error);
  }
  ::close(sock);
  // The refused writes created no file and replaced no link.
  EXPECT_EQ(entries(), (std::set<std::string>{"link-to-pipe", "link-to-zero", "pipe", "socket"}));
}

TEST_F(FileIoTest, ReadsAreBoundedInSize) {
  put("largest.txt", "", 0644);
  fs::resize_file(dir_ / "largest.txt", kMaxReadBytes);  // sparse: takes no space
  put("too-large.txt", "", 0644);
  fs::resize_file(dir_ / "too-large.txt", kMaxReadBytes + 1);
  // One byte above kMaxReadBytes is refused, while a file of exactly kMaxReadBytes is read in
  // full.
  EXPECT_EQ(read_file(path("too-large.txt")).error(),
            "the file is larger than 256 MiB, the most that is read");
  auto largest = read_file(path("largest.txt"));
  ASSERT_TRUE(largest) << largest.error();
  EXPECT_EQ(largest.value().size(), kMaxReadBytes);
}

TEST_F(FileIoTest, ErrorsAreTheOsText) {
  // The messages are the system's text with the error number: 2 for a missing file or folder, 21
  // for a write to a directory.
  EXPECT_EQ(read_file(path("absent")).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(write_file(path("absent/file"), "x").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(write_file(dir_.string(), "x").error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace kestrolin::webview
