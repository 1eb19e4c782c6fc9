#include "git/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "git/git_bridge.h"

extern char** environ;

namespace kestrolin::git {
namespace {

// Closes the descriptors it holds when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

Failure os_failure(int errnum) { return fail(io_error_text(errnum)); }

using Table = std::array<std::atomic<pid_t>, 64>;

// The children that have not been reaped yet, so that they end with the program. Lock-free, as
// a signal handler reads it. A child leaves the table while it still holds its process id (ended
// but not yet reaped), so no other process can be taken for it.
Table g_children{};
// Children that have ended while others of their process group still run (what a git started
// and left running): each is left unreaped, which keeps the group's number from going to any
// other process, so that the group can still be ended with the program. Reaped once nothing of
// the group runs any more.
Table g_lingering{};
// Set once the program has begun to end its children: none is started after that.
std::atomic<bool> g_ending{false};
// Set once their grace is over.
std::atomic<bool> g_killing{false};

bool keep(Table& table, pid_t pid) {
  for (auto& slot : table) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) return true;
  }
  return false;
}

void forget(Table& table, pid_t pid) {
  for (auto& slot : table) {
    pid_t held = pid;
    if (slot.compare_exchange_strong(held, 0)) return;
  }
}

void signal_groups(const Table& table, int signal) {
  for (const auto& slot : table) {
    if (pid_t pid = slot.load(); pid > 0) ::kill(-pid, signal);
  }
}

// A process of the group, other than its leader, that has not ended. Only system calls and
// plain loops, as a signal handler asks it too.
bool group_runs_others(pid_t group) {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return false;
  bool found = false;
  alignas(8) char entries[4096];
  long n = 0;
  while (!found && (n = ::syscall(SYS_getdents64, proc, entries, sizeof entries)) > 0) {
    for (long at = 0; !found && at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
      at += entry->d_reclen;
      long pid = 0;
      const char* c = entry->d_name;
      for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (*c != '\0' || pid <= 0 || pid == group) continue;
      char path[32] = "/proc/";
      char digits[20];
      int count = 0;
      for (long rest = pid; rest > 0; rest /= 10) digits[count++] = static_cast<char>('0' + rest % 10);
      size_t len = 6;
      while (count > 0) path[len++] = digits[--count];
      std::memcpy(path + len, "/stat", 6);
      const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char stat[512];
      const ssize_t got = ::read(fd, stat, sizeof stat);
      ::close(fd);
      // "pid (name) state ppid pgrp ...": the name may hold anything, so it is passed by its end.
      const char* end = stat + (got > 0 ? got : 0);
      const char* p = end;
      while (p > stat && p[-1] != ')') --p;
      if (p == stat || end - p < 3) continue;
      const char state = p[1];
      p += 2;
      int field = 0;  // after the state: ppid, then pgrp
      long pgrp = 0;
      for (; p < end && field < 3; ++p) {
        if (*p == ' ') {
          ++field;
        } else if (field == 2 && *p >= '0' && *p <= '9') {
          pgrp = pgrp * 10 + (*p - '0');
        }
      }
      found = pgrp == group && state != 'Z' && state != 'X';
    }
  }
  ::close(proc);
  return found;
}

// Reaps the lingering children whose groups have nothing running any more.
void reap_lingering() {
  for (auto& slot : g_lingering) {
    pid_t pid = slot.load();
    if (pid <= 0 || group_runs_others(pid) || !slot.compare_exchange_strong(pid, 0)) continue;
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
  }
}

bool holds_program(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

ProcessOutput too_large_output() {
  ProcessOutput out;
  out.too_large = true;
  return out;
}

// What drain gives when the child wrote more than the most it may.
constexpr int kTooLarge = -1;

// Reads both pipes together until both have ended, so a full pipe never stalls the child; stops
// with kTooLarge once they held more than `limit` bytes together.
int drain(int out_fd, int err_fd, std::string* out, std::string* err, size_t limit) {
  std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
  std::array<std::string*, 2> sinks{out, err};
  int open = 2;
  std::vector<char> buf(size_t{1} << 20);
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
      if (n > 0) {
        if (out->size() + err->size() + static_cast<size_t>(n) > limit) return kTooLarge;
        sinks[i]->append(buf.data(), static_cast<size_t>(n));
      } else if (n == 0) {
        fds[i].fd = -1;  // ended; poll ignores negative descriptors
        --open;
      } else if (errno != EINTR && errno != EAGAIN) {
        return errno;
      }
    }
  }
  return 0;
}

}  // namespace

namespace {

// The program file's path as the system gives it when the program starts, before anything can
// replace the file: once a new file stands in its place (a package upgrade), the system reports
// the old one as "… (deleted)". A path that ends so already is cut back to the place the program
// was started from, unless that really is the running file's name.
std::filesystem::path program_file_at_start() {
  std::error_code ec;
  std::string link = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return {};
  constexpr std::string_view kDeleted = " (deleted)";
  struct stat running {
  }, named{};
  const bool names_running_file = ::stat("/proc/self/exe", &running) == 0 &&
                                  ::stat(link.c_str(), &named) == 0 &&
                                  running.st_dev == named.st_dev && running.st_ino == named.st_ino;
  if (!names_running_file && link.ends_with(kDeleted)) link.resize(link.size() - kDeleted.size());
  return link;
}

const std::filesystem::path kProgramFile = program_file_at_start();

}  // namespace

std::filesystem::path running_program_file() { return kProgramFile; }

Result<std::string> find_program(std::string_view name) {
  std::vector<std::string> dirs;
  if (auto exe = running_program_file(); !exe.empty()) dirs.push_back(exe.parent_path().string());
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (true) {
      const size_t colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      dirs.emplace_back(dir.empty() ? "." : dir);  // an empty entry names the current folder
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const auto& dir : dirs) {
    std::string candidate = dir + "/" + std::string(name);
    if (holds_program(candidate)) return candidate;
  }
  return fail("program not found");
}

namespace {

// The current environment with `env` in place of the same names; `environ` itself when empty.
// An entry without "=" only removes the variable of that name.
std::vector<char*> environment(const EnvOverrides& env) {
  std::vector<char*> envp;
  if (env.empty()) return envp;
  auto overridden = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    for (const std::string& e : env) {
      if (std::string_view(e).substr(0, e.find('=')) == name) return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!overridden(*e)) envp.push_back(*e);
  }
  for (const std::string& e : env) {
    if (e.find('=') != std::string::npos) envp.push_back(const_cast<char*>(e.c_str()));
  }
  envp.push_back(nullptr);
  return envp;
}

// Starts `program` with the null device as standard input and `out_fd` and `err_fd` as its
// standard output and error.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args, int out_fd,
                    int err_fd, const EnvOverrides& env) {
  posix_spawn_file_actions_t actions;
  if (int e = posix_spawn_file_actions_init(&actions); e != 0) return os_failure(e);
  struct ActionsGuard {
    posix_spawn_file_actions_t* a;
    ~ActionsGuard() { posix_spawn_file_actions_destroy(a); }
  } actions_guard{&actions};
  int e = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  // Nothing of the program's own reaches the child: no descriptor beyond the three, whatever a
  // library opened without close-on-exec; every signal at its default and none blocked.
  if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (e != 0) return os_failure(e);
  posix_spawnattr_t attr;
  if (e = posix_spawnattr_init(&attr); e != 0) return os_failure(e);
  struct AttrGuard {
    posix_spawnattr_t* a;
    ~AttrGuard() { posix_spawnattr_destroy(a); }
  } attr_guard{&attr};
  sigset_t all, none;
  // Every signal, the C library's own two included: sigfillset leaves them out, and posix_spawn
  // would then start the child with them ignored.
  std::memset(&all, 0xff, sizeof all);
  sigemptyset(&none);
  // A process group of its own, so that ending it ends what it started too (a stand-in git
  // script's own commands, say). Its input is the null device: it never reads the terminal.
  e = posix_spawnattr_setflags(&attr,
                               POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  if (e == 0) e = posix_spawnattr_setpgroup(&attr, 0);
  if (e == 0) e = posix_spawnattr_setsigdefault(&attr, &all);
  if (e == 0) e = posix_spawnattr_setsigmask(&attr, &none);
  if (e != 0) return os_failure(e);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp = environment(env);
  reap_lingering();
  if (g_ending) return fail("the program is ending");
  pid_t pid = 0;
  e = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(),
                    envp.empty() ? environ : envp.data());
  if (e != 0) return os_failure(e);
  keep(g_children, pid);
  // Started while the program began to end its children, and perhaps missed by their request:
  // asked like them, or killed if the grace is over.
  if (g_ending) ::kill(-pid, g_killing ? SIGKILL : SIGTERM);
  return pid;
}

// The wait status that the end told by `info` gives.
int wait_status(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return W_EXITCODE(info.si_status & 0xff, 0);
  return W_EXITCODE(0, info.si_status) | (info.si_code == CLD_DUMPED ? WCOREFLAG : 0);
}

// Waits for the child's end without reaping it, then takes it out of the table and reaps it;
// a child whose group still runs other processes is left to linger instead.
int reap(pid_t pid, int* wstatus) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) break;
  }
  // In one of the tables at every moment, for a signal handler that ends the groups.
  if (info.si_pid == pid && group_runs_others(pid) && keep(g_lingering, pid)) {
    forget(g_children, pid);
    *wstatus = wait_status(info);
    return 0;
  }
  forget(g_children, pid);
  while (::waitpid(pid, wstatus, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Waits for the child's end; its exit status, or why it has none.
Result<int32_t> wait_for(pid_t pid, int read_error) {
  int wstatus = 0;
  if (int e = reap(pid, &wstatus); e != 0) return os_failure(e);
  if (read_error != 0) return os_failure(read_error);
  if (WIFSIGNALED(wstatus)) {
    return fail("process terminated by signal " + std::to_string(WTERMSIG(wstatus)));
  }
  return static_cast<int32_t>(WEXITSTATUS(wstatus));
}

// How much the child wrote to a memory file: the file's size, or when the file was made as
// large as it may grow (bounded), how far the child's writes went, its standard stream sharing
// the file's offset with `fd`.
int written(int fd, bool bounded, size_t* size) {
  off_t end = 0;
  if (bounded) {
    end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0) return errno;
  } else {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    end = st.st_size;
  }
  *size = static_cast<size_t>(end);
  return 0;
}

// Bytes [from, size) of a memory file, after what `out` holds. What has been read is given back
// to the system as it goes, so that the file and the text never hold the same bytes twice.
int read_whole(int fd, size_t size, std::string* out, size_t from = 0) {
  const size_t at = out->size();
  out->resize(at + (size > from ? size - from : 0));
  constexpr size_t kStep = size_t{1} << 20;
  size_t done = 0;
  while (at + done < out->size()) {
    const ssize_t n = ::pread(fd, out->data() + at + done, std::min(kStep, out->size() - at - done),
                              static_cast<off_t>(from + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    (void)::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                      static_cast<off_t>(from + done), n);
    done += static_cast<size_t>(n);
  }
  out->resize(at + done);
  return 0;
}

// The room a bounded memory file has past its most. The system writes a file in steps (a page,
// or a huge page of 2 MiB) and fails a whole step that would cross the file's end, so the room
// must hold one step: a child writing past the most then always gets its offset beyond it.
constexpr size_t kMemoryFileRoom = size_t{4} << 20;

// A memory file for a child's stream that takes at most `max_output` + kMemoryFileRoom bytes:
// made that long and then sealed against growing, so a write beyond fails (EPERM), and the write
// offset tells how much was written.
Result<int> memory_file(const char* name, size_t max_output) {
  const bool bounded = max_output != kNoOutputLimit;
  const int fd = ::memfd_create(name, MFD_CLOEXEC | (bounded ? MFD_ALLOW_SEALING : 0));
  if (fd < 0) return os_failure(errno);
  if (bounded && (::ftruncate(fd, static_cast<off_t>(max_output + kMemoryFileRoom)) != 0 ||
                  ::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW) != 0)) {
    const int e = errno;
    ::close(fd);
    return os_failure(e);
  }
  return fd;
}

}  // namespace

Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const EnvOverrides& env, size_t max_output) {
  Fd out_r, out_w, err_r, err_w;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return os_failure(errno);
  out_r.fd = p[0];
  out_w.fd = p[1];
  // A long output comes in fewer, larger reads (the system's most for a pipe, when it allows it).
  (void)::fcntl(out_r.fd, F_SETPIPE_SZ, 1 << 20);
  if (::pipe2(p, O_CLOEXEC) != 0) return os_failure(errno);
  err_r.fd = p[0];
  err_w.fd = p[1];

  auto pid = spawn(program, args, out_w.fd, err_w.fd, env);
  if (!pid) return fail(pid.error());
  out_w.reset();
  err_w.reset();

  ProcessOutput result;
  const int read_error = drain(out_r.fd, err_r.fd, &result.out, &result.err, max_output);
  out_r.reset();
  err_r.reset();  // a child still writing now gets EPIPE instead of blocking the wait
  if (read_error == kTooLarge) {
    // It may write on (to a closed pipe), or have started others that do: all of it ends.
    ::kill(-pid.value(), SIGKILL);
    int wstatus = 0;
    (void)reap(pid.value(), &wstatus);
    return too_large_output();
  }

  auto status = wait_for(pid.value(), read_error);
  if (!status) return fail(status.error());
  result.status = status.value();
  return result;
}

Result<BackgroundProcess> BackgroundProcess::start(const std::string& program,
                                                   const std::vector<std::string>& args,
                                                   const EnvOverrides& env, size_t max_output) {
  BackgroundProcess p;
  p.max_output_ = max_output;
  auto out = memory_file("kestrolin-child-out", max_output);
  if (!out) return fail(out.error());
  p.out_ = out.value();
  auto err = memory_file("kestrolin-child-err", max_output);
  if (!err) return fail(err.error());
  p.err_ = err.value();
  auto pid = spawn(program, args, p.out_, p.err_, env);
  if (!pid) return fail(pid.error());
  p.pid_ = pid.value();
  return p;
}

BackgroundProcess::BackgroundProcess(BackgroundProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      max_output_(other.max_output_) {}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    int wstatus = 0;
    (void)reap(pid_, &wstatus);
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

bool BackgroundProcess::ended() const {
  if (pid_ <= 0) return true;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) return true;
  }
  return info.si_pid != 0;
}

Result<size_t> BackgroundProcess::output_written() const {
  size_t size = 0;
  if (int e = written(out_, max_output_ != kNoOutputLimit, &size); e != 0) return os_failure(e);
  return size;
}

Result<size_t> BackgroundProcess::written_together() const {
  auto out = output_written();
  if (!out) return out;
  size_t err = 0;
  if (int e = written(err_, max_output_ != kNoOutputLimit, &err); e != 0) return os_failure(e);
  return out.value() + err;
}

bool BackgroundProcess::over_the_most() const {
  auto together = written_together();
  if (!together || together.value() <= max_output_) return false;
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
  return true;
}

Result<size_t> BackgroundProcess::read_output(size_t from, size_t size, std::string* to) {
  const size_t had = to->size();
  if (int e = read_whole(out_, from + size, to, from); e != 0) return os_failure(e);
  return to->size() - had;
}

Result<ProcessOutput> BackgroundProcess::collect(size_t out_from) {
  if (pid_ <= 0) return fail("the process was collected before");
  const bool bounded = max_output_ != kNoOutputLimit;
  size_t out_size = 0;
  size_t err_size = 0;
  auto sizes = [&] {
    int e = written(out_, bounded, &out_size);
    return e != 0 ? e : written(err_, bounded, &err_size);
  };
  auto over = [&] { return out_size + err_size > max_output_; };
  // Past the most already: what still runs is ended rather than waited for.
  if (int e = sizes(); e == 0 && over()) ::kill(-pid_, SIGKILL);
  auto status = wait_for(std::exchange(pid_, -1), 0);
  if (int e = sizes(); e != 0) return os_failure(e);
  if (over()) return too_large_output();
  if (!status) return fail(status.error());
  ProcessOutput result;
  result.status = status.value();
  if (int e = read_whole(out_, out_size, &result.out, out_from); e != 0) return os_failure(e);
  if (int e = read_whole(err_, err_size, &result.err); e != 0) return os_failure(e);
  return result;
}

void end_children_now() {
  g_ending = true;
  // A child moves from the first table to the second, never back.
  signal_groups(g_children, SIGTERM);
  signal_groups(g_lingering, SIGTERM);
}

void end_children(std::chrono::milliseconds grace) {
  end_children_now();
  auto ended = [](pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid != 0;
  };
  // The grace is for what the children started too: it may clean up after itself as well.
  auto runs = [&](const Table& table, bool leaders) {
    for (const auto& slot : table) {
      pid_t pid = slot.load();
      if (pid > 0 && ((leaders && !ended(pid)) || group_runs_others(pid))) return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    const bool running = runs(g_children, true) || runs(g_lingering, false);
    if (!running || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Whatever a child started may not have listened, and may run on after the child has ended.
  g_killing = true;
  signal_groups(g_children, SIGKILL);
  signal_groups(g_lingering, SIGKILL);
}

}  // namespace kestrolin::git
