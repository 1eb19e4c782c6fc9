#include "git/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "git_env.h"

namespace kestrolin::git {
namespace {

using testing::GitSandbox;

class LookupTest : public GitSandbox {};

// The program's own folder is searched before PATH: a copy of a small program that runs git,
// placed beside a stand-in git, uses that stand-in although PATH has a real git.
TEST_F(LookupTest, ProgramFolderWinsOverPath) {
  std::filesystem::create_directories(path("app"));
  std::filesystem::copy_file(GIT_BRIDGE_PROBE, path("app/probe"));
  ::chmod(path("app/probe").c_str(), 0755);
  write("app/git", "#!/bin/sh\necho \"beside the program: $1\"\nexit 1\n", 0755);
  stand_in_git("echo \"on PATH: $1\"; exit 1");
  write("a", "a\n");
  write("b", "b\n");
  const std::string probe =
      "'" + path("app/probe") + "' diff '" + path("a") + "' '" + path("b") + "'";

  EXPECT_EQ(sh(probe), "ok:beside the program: diff\n");

  std::filesystem::remove(path("app/git"));
  EXPECT_EQ(sh(probe), "ok:on PATH: diff\n");
}

TEST_F(LookupTest, PathIsSearchedInOrderAndNeverTheCurrentFolder) {
  write("first/git", "#!/bin/sh\necho first\n", 0755);
  write("second/git", "#!/bin/sh\necho second\n", 0755);
  write("cwd/git", "#!/bin/sh\necho cwd\n", 0755);
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(path("cwd"));
  setenv("PATH", (path("missing") + ":" + path("first") + ":" + path("second")).c_str(), 1);
  auto found = find_program("git");
  setenv("PATH", path("second").c_str(), 1);
  auto only_second = find_program("git");
  setenv("PATH", path("nothing").c_str(), 1);
  auto none = find_program("git");
  std::filesystem::current_path(cwd);

  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value(), path("first/git"));
  ASSERT_TRUE(only_second.ok());
  EXPECT_EQ(only_second.value(), path("second/git"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "program not found");
}

TEST_F(LookupTest, ChildSeesNullInputAndGetsArgumentsWhole) {
  write("bin/show", "#!/bin/sh\nprintf '%s|' \"$@\"\nif read x; then echo got-input; fi\n", 0755);
  auto r = run_process(path("bin/show"), {"a b", "", "\"q\"", "$HOME"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().out, "a b||\"q\"|$HOME|");
  EXPECT_EQ(r.value().status, 0);
}

TEST_F(LookupTest, ExitStatusIsReadExactly) {
  write("bin/exit", "#!/bin/sh\nexit \"$1\"\n", 0755);
  for (int code : {0, 1, 2, 127, 128, 255}) {
    auto r = run_process(path("bin/exit"), {std::to_string(code)});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().status, code);
  }
}

// A child started in the background writes all it has, more than a pipe holds, without a reader;
// collecting gives every byte and the status. An uncollected child is ended with the object.
TEST(BackgroundProcessTest, CollectsEverythingWrittenAndEndsAnUncollectedChild) {
  auto p = BackgroundProcess::start(
      "/bin/sh", {"-c", "head -c 1000000 /dev/zero | tr '\\0' x; printf 'err' >&2; exit 3"});
  ASSERT_TRUE(p.ok()) << p.error();
  BackgroundProcess process = std::move(p).value();
  auto out = process.collect();
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out.value().out, std::string(1000000, 'x'));
  EXPECT_EQ(out.value().err, "err");
  EXPECT_EQ(out.value().status, 3);
  EXPECT_FALSE(process.collect().ok());

  auto sleeper = BackgroundProcess::start("/bin/sleep", {"600"});
  ASSERT_TRUE(sleeper.ok()) << sleeper.error();
  { BackgroundProcess ended = std::move(sleeper).value(); }  // returns at once: killed, reaped

  EXPECT_FALSE(BackgroundProcess::start("/nonexistent/program", {}).ok());
}

// Whatever the program has set for itself (an ignored SIGPIPE, a blocked signal, a descriptor
// opened without close-on-exec) does not reach the child.
TEST(ChildStartTest, DefaultSignalsEmptyMaskAndOnlyThreeDescriptors) {
  auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  int stray = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC, as some libraries open files
  ASSERT_GE(stray, 3);

  // Builtins only: the shell reports on itself and starts nothing whose start could hold a
  // descriptor or a blocked signal of its own while the report is read.
  std::string report =
      "while IFS= read -r l; do case $l in SigBlk:*|SigIgn:*) printf '%s\\n' \"$l\";; esac; "
      "done < /proc/self/status; for f in";
  for (int fd = 0; fd < 64; ++fd) report += " " + std::to_string(fd);
  report += "; do [ -e /proc/self/fd/$f ] && printf '%s ' $f; done; true";
  auto run = run_process("/bin/sh", {"-c", report});
  auto background = BackgroundProcess::start("/bin/sh", {"-c", report});

  ::close(stray);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  std::signal(SIGPIPE, old_pipe);
  const std::string expected = "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n0 1 2 ";
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run.value().out, expected);
  ASSERT_TRUE(background.ok()) << background.error();
  auto collected = std::move(background).value().collect();
  ASSERT_TRUE(collected.ok()) << collected.error();
  EXPECT_EQ(collected.value().out, expected);
}

// A named pipe that scripts report on, one line each; opened for reading and writing, so that
// it never ends for the reader and a writer never waits.
class Reports {
 public:
  Reports() {
    char tmpl[] = "/tmp/kestrolin-reports-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/fifo";
    ::mkfifo(path_.c_str(), 0600);
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~Reports() {
    ::close(fd_);
    std::filesystem::remove_all(dir_);
  }
  const std::string& path() const { return path_; }

  // The next `count` lines; fewer when they do not come within a minute.
  std::vector<std::string> lines(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::vector<std::string> out;
    while (out.size() < count) {
      size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        out.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[256];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) pending_.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  std::string dir_;
  std::string path_;
  int fd_ = -1;
  std::string pending_;
};

// Whether the process has ended: gone, or waiting to be reaped.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] == 'Z';
}

// The children still running when the program ends are asked to end, and ended if they do not;
// none starts after that. (In a process of its own: the end is for good.)
TEST(ChildStartDeathTest, ChildrenStillRunningAreEnded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto scenario = [] {
    Reports reports;
    const std::string report = " echo ready > '" + reports.path() + "';";
    // One cleans up when asked (as git removes its lock files), one does not listen.
    std::optional<Result<ProcessOutput>> polite;
    std::thread waiter([&] {
      polite = run_process("/bin/sh",
                           {"-c", "trap 'echo asked; exit 7' TERM; sleep 60 &" + report + " wait"});
    });
    auto deaf = BackgroundProcess::start("/bin/sh", {"-c", "trap '' TERM;" + report + " sleep 60"});
    const bool ready = reports.lines(2).size() == 2;  // both have set their traps

    // Room for the polite one's clean-up on a busy machine; the deaf one takes all of it.
    end_children(std::chrono::seconds(3));
    waiter.join();
    std::string outcome = !ready                   ? "the children did not start"
                          : polite && polite->ok() ? polite->value().out + "status " +
                                                         std::to_string(polite->value().status)
                                                   : "polite: failed";
    if (deaf.ok()) {
      auto out = std::move(deaf).value().collect();
      outcome += out.ok() ? std::string(", deaf: ended by itself") : ", deaf: " + out.error();
    }
    auto late = run_process("/bin/true", {});
    outcome += late.ok() ? std::string(", late: ran") : ", late: " + late.error();
    std::fprintf(stderr, "%s\n", outcome.c_str());
    std::exit(0);
  };
  EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0),
              "^asked\nstatus 7, deaf: process terminated by signal 9, late: the program is "
              "ending\n$");
}

// What a child started and left running, deaf to the request to end, goes at the end too:
// whether it holds the child's output (the wait for the child goes on), has left it (the child
// has been reaped), or the child ran in the background and has been collected.
TEST(ChildStartDeathTest, WhatChildrenLeftRunningIsEnded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto scenario = [] {
    Reports reports;
    const std::string deaf = "( trap '' TERM; exec sleep 61 )";
    const std::string report = " echo $! > '" + reports.path() + "'";
    std::thread holding([&] { (void)run_process("/bin/sh", {"-c", deaf + " &" + report}); });
    auto left = run_process("/bin/sh", {"-c", deaf + " >/dev/null 2>&1 &" + report});
    auto background = BackgroundProcess::start("/bin/sh", {"-c", deaf + " &" + report});
    auto collected = background.ok() ? std::move(background).value().collect()
                                     : Result<ProcessOutput>(fail(background.error()));
    std::vector<pid_t> pids;
    for (const std::string& line : reports.lines(3)) pids.push_back(std::stoi(line));

    end_children(std::chrono::milliseconds(500));
    // The system reaps what was killed in its own time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto all_ended = [&] { return std::all_of(pids.begin(), pids.end(), ended); };
    while (!all_ended() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string outcome = std::to_string(pids.size()) + " left running";
    for (pid_t pid : pids) {
      outcome += ended(pid) ? ", ended" : ", still running";
      ::kill(pid, SIGKILL);  // the test leaves nothing behind
    }
    holding.join();
    outcome += left.ok() && collected.ok() ? ", both children ended by themselves" : ", failed";
    std::fprintf(stderr, "%s\n", outcome.c_str());
    std::exit(0);
  };
  EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0),
              "^3 left running, ended, ended, ended, both children ended by themselves\n$");
}

}  // namespace
}  // namespace kestrolin::git
