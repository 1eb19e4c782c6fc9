#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

std::string too_large_text() {
  return "git's diff of the two files is larger than " +
         std::to_string(g_max_diff_bytes.load() >> 20) + " MiB, the most that is read";
}

// Why a run of git is no comparison, from its status, whether it printed anything and its error
// text; none when it is one. Status 1 with nothing printed but an error text is git failing (a
// missing or unreadable file), not a pair of identical files. Without any text it stays success:
// some git versions exit with 1 when every difference was ignored white space.
std::optional<std::string> run_failure(int32_t status, bool printed, const std::string& err) {
  const bool failed_quietly = status == 1 && !printed && !err.empty();
  if (status <= 1 && !failed_quietly) return std::nullopt;
  std::string text = decode_utf8_lossy(err);
  if (!text.empty()) return text;
  return "git diff failed with exit code " + std::to_string(status);
}

Result<std::string> diff_text(ProcessOutput&& out, DiffOutput output) {
  if (out.too_large) return fail(too_large_text());
  if (auto failure = run_failure(out.status, !out.out.empty(), out.err)) {
    return fail(std::move(*failure));
  }
  if (output == DiffOutput::bytes) return std::move(out.out);
  return decoded(std::move(out.out));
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

bool compares(const Prefetch& p, const std::string& left, const std::string& right,
              bool ignore_whitespace) {
  return p.left == left && p.right == right && p.ignore_whitespace == ignore_whitespace;
}

// The comparison started ahead of this call, when it compares the same pair in the same way.
// Used once.
std::optional<Prefetch> take_same(const std::string& left, const std::string& right,
                                  bool ignore_whitespace) {
  std::optional<Prefetch> taken = take_slot();
  if (!taken || !compares(*taken, left, right, ignore_whitespace)) return std::nullopt;
  return taken;
}

bool unchanged_since(const Prefetch& p) {
  auto now = stamps(p.left, p.right);
  return now && *now == p.before;
}

// git's output for this call from the comparison started ahead of it, when neither file has
// changed since it started.
std::optional<ProcessOutput> take_prefetched(const std::string& left, const std::string& right,
                                             bool ignore_whitespace) {
  std::optional<Prefetch> taken = take_same(left, right, ignore_whitespace);
  if (!taken) return std::nullopt;
  auto out = taken->git.collect();
  if (!out || !unchanged_since(*taken)) return std::nullopt;
  return std::move(out).value();
}

// Where a piece of at most `most` bytes of `text` ends: after its last line feed, else before a
// byte that begins a character, so that each piece decodes as the whole text would (no sequence
// goes on past a byte that is not a continuation byte).
size_t piece_end(std::string_view text, size_t most) {
  const std::string_view head = text.substr(0, most);
  if (size_t feed = head.rfind('\n'); feed != std::string_view::npos) return feed + 1;
  auto begins = [&](size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80; };
  if (head.size() < text.size() && begins(head.size())) return head.size();
  for (size_t at = head.size(); at > 0 && at + 4 > head.size();) {
    if (begins(--at) && at > 0) return at;
  }
  // Four continuation bytes in a row: none of them belongs to a character after them.
  return head.size();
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

std::optional<std::string> take_finished_prefetch(const std::string& left_path,
                                                  const std::string& right_path,
                                                  bool ignore_whitespace, size_t most_bytes) {
  std::optional<Prefetch> taken;
  {
    std::lock_guard lock(slot().mutex);
    std::optional<Prefetch>& p = slot().prefetch;
    if (!p || !compares(*p, left_path, right_path, ignore_whitespace) || !p->git.ended()) {
      return std::nullopt;
    }
    auto written = p->git.written_together();
    if (!written || written.value() > most_bytes) return std::nullopt;
    taken.emplace(std::move(*p));
    p.reset();
  }
  auto out = taken->git.collect();
  if (!out || !unchanged_since(*taken)) return std::nullopt;
  auto text = diff_text(std::move(out).value(), DiffOutput::text);
  if (!text) return std::nullopt;
  return std::move(text).value();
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

Result<void> stream_git_diff(std::string left_path, std::string right_path,
                             bool ignore_whitespace, const DiffPieceFn& piece,
                             size_t piece_bytes, size_t whole_bytes) {
  auto left = compared_path(left_path);
  if (!left) return fail(left.error());
  auto right = compared_path(right_path);
  if (!right) return fail(right.error());
  std::optional<BackgroundProcess> git;
  // A file changed after the run ahead started, before this call: compared anew.
  if (auto ahead = take_same(left_path, right_path, ignore_whitespace); ahead && unchanged_since(*ahead)) {
    git.emplace(std::move(ahead->git));
  } else {
    auto program = find_program("git");
    if (!program) return fail("Failed to run git: " + program.error());
    auto started = BackgroundProcess::start(
        program.value(),
        diff_args(std::move(left).value(), std::move(right).value(), ignore_whitespace),
        diff_environment(), g_max_diff_bytes.load());
    if (!started) return fail("Failed to run git: " + started.error());
    git.emplace(std::move(started).value());
  }

  std::string pending;  // read from git's output, not yet handed on
  size_t read = 0;      // of git's output
  size_t given = 0;
  bool in_pieces = false;  // git has written more than whole_bytes
  // What the taker holds back waits here, git's limit watched meanwhile.
  std::optional<std::string> refusal;
  auto give = [&](size_t end, bool whole) {
    std::string bytes;
    if (end == pending.size()) {
      bytes = std::move(pending);
      pending.clear();
    } else {
      bytes = pending.substr(0, end);
      pending.erase(0, end);
    }
    given += bytes.size();
    std::string text = decoded(std::move(bytes));
    for (;;) {
      switch (piece(text, whole)) {
        case PieceTaken::taken:
          return true;
        case PieceTaken::gone:
          refusal = "the comparison was no longer asked for";
          return false;
        case PieceTaken::later:
          if (git->over_the_most()) {
            refusal = too_large_text();
            return false;
          }
      }
    }
  };
  for (;;) {
    const bool ended = git->ended();  // before the sizes: once ended, they are final
    if (git->over_the_most()) return fail(too_large_text());
    auto written = git->output_written();
    if (!written) return fail(written.error());
    // Until git ends, no more than kDiffAheadBytes go on.
    const size_t allowed = ended ? written.value() : std::min(written.value(), kDiffAheadBytes);
    bool moved = false;
    while (read < allowed || (in_pieces && pending.size() >= piece_bytes)) {
      // Held whole until it is longer than whole_bytes; from then on, a piece at a time.
      const size_t room = in_pieces ? piece_bytes : whole_bytes + 1;
      if (pending.size() < room) {
        auto got = git->read_output(read, std::min(allowed - read, room - pending.size()), &pending);
        if (!got) return fail(got.error());
        if (got.value() == 0) break;
        read += got.value();
        moved = true;
      }
      if (pending.size() > whole_bytes) in_pieces = true;
      if (in_pieces && pending.size() >= piece_bytes &&
          !give(piece_end(pending, piece_bytes), false)) {
        return fail(*refusal);
      }
    }
    if (ended) break;
    if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto out = git->collect(read);
  if (!out) return fail("Failed to run git: " + out.error());
  if (out.value().too_large) return fail(too_large_text());
  pending += out.value().out;
  if (auto failure = run_failure(out.value().status, given + pending.size() > 0, out.value().err)) {
    return fail(std::move(*failure));
  }
  if (!in_pieces && pending.size() <= whole_bytes) {
    if (!pending.empty() && !give(pending.size(), true)) return fail(*refusal);
    return {};
  }
  while (!pending.empty()) {
    if (!give(pending.size() > piece_bytes ? piece_end(pending, piece_bytes) : pending.size(),
              false)) {
      return fail(*refusal);
    }
  }
  return {};
}

}  // namespace kestrolin::git
