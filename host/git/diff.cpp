#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "git/diff_prefetch.h"
#include "git/git_bridge.h"
#include "git/git_run.h"

extern char** environ;

namespace kestrolin::git {

namespace {

std::atomic<size_t> g_max_diff_bytes{kMaxDiffBytes};

// The path git is given for one side: the path itself, or for a symbolic link the file it points
// to (git would compare the text of the link's target name). A missing path, a link that leads
// nowhere and a folder are refused with a text that names the path.
Result<std::string> compared_path(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return fail(path + " does not exist");
    return fail(path + ": " + io_error_text(errno));
  }
  std::string compared = path;
  if (S_ISLNK(st.st_mode)) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
      if (errno == ENOENT) return fail(path + " is a symbolic link to a file that does not exist");
      return fail(path + ": " + io_error_text(errno));
    }
    compared = real;
    std::free(real);
    if (::stat(compared.c_str(), &st) != 0) return fail(path + ": " + io_error_text(errno));
  }
  // git would compare the folders' files and mix them into one text, or, for a folder and a
  // file, fail with status 1 and nothing on its output.
  if (S_ISDIR(st.st_mode)) return fail(path + " is a folder, not a file");
  return compared;
}

// The comparison depends on the two files' bytes alone. git runs outside any repository
// (GIT_DIR names none, so no .gitattributes, info/attributes or repository settings are read),
// reads no configuration file (system, global) and no attributes file (core.attributesFile,
// whose default lies under XDG_CONFIG_HOME; the system one), and no GIT_ variable of the
// environment reaches it: not GIT_DIFF_OPTS, GIT_EXTERNAL_DIFF, nor settings given with
// `git -c` (GIT_CONFIG_PARAMETERS, GIT_CONFIG_COUNT).
EnvOverrides diff_environment() {
  EnvOverrides env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    if (entry.starts_with("GIT_")) env.emplace_back(entry.substr(0, entry.find('=')));
  }
  env.insert(env.end(),
             {"GIT_DIR=/dev/null", "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null",
              "GIT_ATTR_NOSYSTEM=1", "GIT_CONFIG_PARAMETERS='core.attributesFile=/dev/null'"});
  return env;
}

std::vector<std::string> diff_args(std::string left_path, std::string right_path,
                                   bool ignore_whitespace) {
  std::vector<std::string> args{"diff", "--no-index", "--no-ext-diff", "--no-textconv",
                                "--unified=100000"};
  if (ignore_whitespace) args.emplace_back("--ignore-all-space");
  // "--" keeps a path that begins with "-" from being read as an option; git's output is the same.
  args.emplace_back("--");
  args.push_back(std::move(left_path));
  args.push_back(std::move(right_path));
  return args;
}

// git's text as it is when it is well-formed UTF-8, which it nearly always is: no copy is made.
std::string decoded(std::string&& bytes) {
  return is_valid_utf8(bytes) ? std::move(bytes) : decode_utf8_lossy(bytes);
}

Result<std::string> diff_text(ProcessOutput&& out, DiffOutput output) {
  if (out.too_large) {
    return fail("git's diff of the two files is larger than " +
                std::to_string(g_max_diff_bytes.load() >> 20) + " MiB, the most that is read");
  }
  // Status 1 with nothing printed but an error text is git failing (a missing or unreadable
  // file), not a pair of identical files. Without any text it stays success: some git versions
  // exit with 1 when every difference was ignored white space.
  const bool failed_quietly = out.status == 1 && out.out.empty() && !out.err.empty();
  if (out.status <= 1 && !failed_quietly) {
    if (output == DiffOutput::bytes) return std::move(out.out);
    return decoded(std::move(out.out));
  }
  std::string err = decode_utf8_lossy(out.err);
  if (!err.empty()) return fail(std::move(err));
  return fail("git diff failed with exit code " + std::to_string(out.status));
}

// What identifies a file's content without reading it: a write changes its change time.
struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  bool operator==(const Stamp& o) const {
    return dev == o.dev && ino == o.ino && mode == o.mode && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

// The path itself and, for a link, what it leads to: either may change.
using PairStamps = std::array<Stamp, 4>;

std::optional<Stamp> stamp(const std::string& path, bool follow) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
  return Stamp{st.st_dev, st.st_ino, st.st_mode, st.st_size, st.st_mtim, st.st_ctim};
}

std::optional<PairStamps> stamps(const std::string& left, const std::string& right) {
  PairStamps out;
  size_t i = 0;
  for (const std::string* path : {&left, &right}) {
    for (bool follow : {true, false}) {
      auto s = stamp(*path, follow);
      if (!s) return std::nullopt;
      out[i++] = *s;
    }
  }
  return out;
}

int64_t nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

struct Prefetch {
  std::string left;
  std::string right;
  bool ignore_whitespace = false;
  PairStamps before;
  BackgroundProcess git;
};

// At most one comparison runs ahead. Whoever takes it out of the slot, under the lock, owns it.
struct PrefetchSlot {
  std::mutex mutex;
  std::optional<Prefetch> prefetch;
};

PrefetchSlot& slot() {
  static auto* one = new PrefetchSlot;  // never destroyed: a comparison may outlive the program
  return *one;
}

// The comparison now in the slot, which then holds `replacement`.
std::optional<Prefetch> take_slot(std::optional<Prefetch> replacement = std::nullopt) {
  std::optional<Prefetch> taken;
  std::lock_guard lock(slot().mutex);
  if (slot().prefetch) taken.emplace(std::move(*slot().prefetch));
  slot().prefetch.reset();
  if (replacement) slot().prefetch.emplace(std::move(*replacement));
  return taken;
}

// git's output for this call from the comparison started ahead of it, when it compared the same
// pair in the same way and neither file has changed since it started. Used once.
std::optional<ProcessOutput> take_prefetched(const std::string& left, const std::string& right,
                                             bool ignore_whitespace) {
  std::optional<Prefetch> taken = take_slot();
  if (!taken) return std::nullopt;
  Prefetch& p = *taken;
  if (p.left != left || p.right != right || p.ignore_whitespace != ignore_whitespace) {
    return std::nullopt;
  }
  auto out = p.git.collect();
  if (!out) return std::nullopt;
  auto now = stamps(left, right);
  if (!now || !(*now == p.before)) return std::nullopt;
  return std::move(out).value();
}

}  // namespace

void limit_diff_output(size_t mebibytes) { g_max_diff_bytes = mebibytes << 20; }

void prefetch_git_diff(const std::string& left_path, const std::string& right_path,
                       bool ignore_whitespace, std::chrono::nanoseconds settled) {
  take_slot();
  auto left = compared_path(left_path);
  auto right = compared_path(right_path);
  if (!left || !right) return;
  auto before = stamps(left_path, right_path);
  if (!before) return;
  // A file written moments ago may be written again within the same tick of the file system's
  // clock, unseen by its times: such a pair is compared when it is asked for.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  for (const Stamp& s : *before) {
    if (nanoseconds(now) - std::max(nanoseconds(s.mtime), nanoseconds(s.ctime)) < settled.count()) {
      return;
    }
  }
  auto program = find_program("git");
  if (!program) return;
  auto git = BackgroundProcess::start(
      program.value(),
      diff_args(std::move(left).value(), std::move(right).value(), ignore_whitespace),
      diff_environment(), g_max_diff_bytes.load());
  if (!git) return;
  take_slot(Prefetch{left_path, right_path, ignore_whitespace, *before, std::move(git).value()});
}

Result<std::string> run_git_diff(std::string left_path, std::string right_path,
                                 bool ignore_whitespace, DiffOutput output) {
  auto left = compared_path(left_path);
  if (!left) return fail(left.error());
  auto right = compared_path(right_path);
  if (!right) return fail(right.error());
  if (auto ahead = take_prefetched(left_path, right_path, ignore_whitespace)) {
    return diff_text(std::move(*ahead), output);
  }
  auto run =
      run_git(diff_args(std::move(left).value(), std::move(right).value(), ignore_whitespace),
              diff_environment(), g_max_diff_bytes.load());
  if (!run) return fail("Failed to run git: " + run.error());
  return diff_text(std::move(run).value(), output);
}

}  // namespace kestrolin::git
