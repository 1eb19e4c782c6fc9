#include "webview/services/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <utility>

#include "common/file_kind.h"
#include "common/timeline.h"

namespace kestrolin::webview {

namespace {

std::string os_error(int errnum) {
  return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

// A folder keeps the OS's own text; anything else that is not a regular file says what it is.
Result<void> check_regular(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return fail(os_error(EISDIR));
  return fail(std::string("not a regular file: it is ") + file_kind(mode));
}

Failure too_large() {
  return fail("the file is larger than " + std::to_string(kMaxReadBytes >> 20) +
              " MiB, the most that is read");
}

// The temporaries of the writes in flight, removed if the program ends before they are renamed:
// by abandon_writes, or by a signal's handler through remove_temporaries_now. The handler may
// only read fixed memory, so the paths are C strings in a fixed table; a slot's state says
// whether its path may be read.
constexpr size_t kTemporarySlots = 64;
enum : int { kFree = 0, kFilling = 1, kHeld = 2 };
struct TemporarySlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
TemporarySlot g_temporaries[kTemporarySlots];
std::atomic<bool> g_abandoned{false};

// The slot now holding `path`, or a failure when the program is ending or no slot is free.
Result<TemporarySlot*> keep_temporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return fail(os_error(ENAMETOOLONG));
  for (TemporarySlot& slot : g_temporaries) {
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(kHeld);
    // abandon_writes may have passed this slot while it was being filled.
    if (g_abandoned.load()) {
      slot.state.store(kFree);
      return fail("the program is ending");
    }
    return &slot;
  }
  return fail("too many files are being written at once");
}

void forget_temporary(TemporarySlot* slot) { slot->state.store(kFree); }

Result<void> write_all(int fd, WritePieces pieces) {
  for (std::string_view bytes : pieces) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(os_error(errno));
      done += static_cast<size_t>(n);
    }
  }
  return {};
}

size_t size_of(WritePieces pieces) {
  size_t size = 0;
  for (std::string_view bytes : pieces) size += bytes.size();
  return size;
}

// Writes over the file where it stands. The space for the new content is reserved first, so
// that a full disk or a size limit fails before any of the old content has changed; only then
// are the bytes written and the file cut to their length.
Result<void> write_in_place(const std::string& path, WritePieces bytes, const WriteGate& ready) {
  if (ready) {
    if (auto go = ready(); !go) return go;
  }
  // O_NONBLOCK: something put in the file's place meanwhile (a named pipe) does not hold the
  // open up; it is refused below.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error(errno));
  auto failed = [fd](int errnum) {
    ::close(fd);
    return fail(os_error(errnum));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(errno);
  if (auto regular = check_regular(st.st_mode); !regular) {
    ::close(fd);
    return regular;
  }
  const size_t size = size_of(bytes);
  if (size > 0) {
    // Holes within the old length are reserved too. A file system that cannot reserve at all
    // (EINVAL, EOPNOTSUPP) is written as before.
    const int e = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (e != 0 && e != EINVAL && e != EOPNOTSUPP) {
      (void)::ftruncate(fd, st.st_size);  // a reservation cut short may have lengthened it
      return failed(e);
    }
  }
  if (auto written = write_all(fd, bytes); !written) {
    ::close(fd);
    return written;
  }
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return failed(errno);
  if (::close(fd) != 0) return fail(os_error(errno));
  return {};
}

// Read without changing it; umask() itself would set it for every thread for a moment.
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

enum class Replace { kDone, kInPlace };

// Six letters or digits, as mkstemp puts in a temporary's name.
std::string random_suffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string out(6, 'X');
  for (char& c : out) c = kChars[random() % (sizeof kChars - 1)];
  return out;
}

// Writes the bytes to a new temporary beside the target and renames it over the target.
// kInPlace when the folder takes no temporary or the file's owner or folder forbid the rename.
Result<Replace> replace(const std::string& target, const struct stat* existing,
                        WritePieces bytes, const WriteGate& ready) {
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // The temporary's name is in the table before the temporary is made, so that a signal's
  // handler finds every temporary there is.
  TemporarySlot* slot = nullptr;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    temp = folder + "." + name + "." + random_suffix();
    struct stat taken {};
    if (::lstat(temp.c_str(), &taken) == 0) continue;  // the table is never to name another's file
    if (slot) forget_temporary(std::exchange(slot, nullptr));
    auto kept = keep_temporary(temp);
    if (!kept) return Failure{kept.error()};
    slot = kept.value();
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int errnum = errno;
    if (slot) forget_temporary(slot);
    // Out of space the in-place write would cut the file too.
    if (errnum == ENOSPC || errnum == EDQUOT) return fail(os_error(errnum));
    return Replace::kInPlace;
  }
  // Closes the temporary if still open, removes it, and gives `outcome` (taken before either).
  bool open = true;
  auto discard = [&](Result<Replace> outcome) {
    if (open) ::close(fd);
    ::unlink(temp.c_str());
    forget_temporary(slot);
    return outcome;
  };
  // Another owner or group would take the file from those who may use it now.
  if (existing && ::fchown(fd, existing->st_uid, existing->st_gid) != 0) {
    return discard(Replace::kInPlace);
  }
  mode_t mode = existing ? existing->st_mode & 07777 : 0666 & ~current_umask();
  if (::fchmod(fd, mode) != 0) return discard(fail(os_error(errno)));
  if (auto written = write_all(fd, bytes); !written) return discard(Failure{written.error()});
  timeline("write made");
  if (::fsync(fd) != 0) return discard(fail(os_error(errno)));
  timeline("write synced");
  open = false;
  if (::close(fd) != 0) return discard(fail(os_error(errno)));
  if (ready) {
    if (auto go = ready(); !go) return discard(Failure{go.error()});
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // A sticky folder that keeps others' files, or a file mounted on its own.
    if (errno == EPERM || errno == EBUSY) return discard(Replace::kInPlace);
    return discard(fail(os_error(errno)));
  }
  forget_temporary(slot);
  return Replace::kDone;
}

// The regular file at `path`, open for reading; anything else is refused without waiting.
Result<int> open_regular(const std::string& path, struct stat* st) {
  // A socket cannot even be opened: what the path leads to is looked at first.
  if (::stat(path.c_str(), st) == 0) {
    if (auto regular = check_regular(st->st_mode); !regular) return Failure{regular.error()};
  }
  // O_NONBLOCK: a named pipe put there meanwhile does not hold the open up; it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  Result<void> regular = ::fstat(fd, st) == 0 ? check_regular(st->st_mode) : fail(os_error(errno));
  if (!regular) {
    ::close(fd);
    return Failure{regular.error()};
  }
  if (static_cast<uint64_t>(st->st_size) > kMaxReadBytes) {
    ::close(fd);
    return too_large();
  }
  return fd;
}

// Hands the open file's bytes to `take` a buffer at a time, then closes it; at most
// kMaxReadBytes, also of a file that grows while it is read (or one that tells no size).
template <typename Take>
Result<void> read_all(int fd, Take take) {
  char buffer[1 << 16];
  uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int errnum = errno;
      ::close(fd);
      return fail(os_error(errnum));
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > kMaxReadBytes) {
      ::close(fd);
      return too_large();
    }
    take(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return {};
}

}  // namespace

Result<std::string> read_file(const std::string& path) {
  struct stat st {};
  auto fd = open_regular(path, &st);
  if (!fd) return Failure{fd.error()};
  std::string content;
  content.reserve(static_cast<size_t>(st.st_size));
  auto read = read_all(fd.value(), [&](const char* bytes, size_t n) { content.append(bytes, n); });
  if (!read) return Failure{read.error()};
  return content;
}

Result<void> read_file_in_pieces(const std::string& path,
                                 const std::function<void(const char*, size_t)>& take) {
  struct stat st {};
  auto fd = open_regular(path, &st);
  if (!fd) return Failure{fd.error()};
  return read_all(fd.value(), take);
}

Result<void> write_file(const std::string& path, WritePieces bytes, const WriteGate& gate) {
  // Asked once, also when a rename refused falls back to the write in place.
  std::optional<Result<void>> answer;
  WriteGate ready;
  if (gate) {
    ready = [&]() -> Result<void> {
      if (!answer) answer = gate();
      return *answer;
    };
  }
  std::string target = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    // A dangling link: the in-place write creates its target, as before.
    if (!resolved) return write_in_place(path, bytes, ready);
    target = resolved;
    std::free(resolved);
  }
  const struct stat* existing = nullptr;
  if (::stat(target.c_str(), &st) == 0) {
    if (auto regular = check_regular(st.st_mode); !regular) return regular;
    if (st.st_nlink > 1) return write_in_place(target, bytes, ready);
    // The rename needs only the folder's permission; the file's own still decides.
    int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    ::close(fd);
    existing = &st;
  } else if (errno != ENOENT) {
    return write_in_place(target, bytes, ready);
  }
  auto replaced = replace(target, existing, bytes, ready);
  if (!replaced) return Failure{replaced.error()};
  if (replaced.value() == Replace::kInPlace) return write_in_place(target, bytes, ready);
  return {};
}

void abandon_writes() {
  g_abandoned.store(true);
  remove_temporaries_now();
}

void remove_temporaries_now() {
  for (TemporarySlot& slot : g_temporaries) {
    if (slot.state.load() == kHeld) ::unlink(slot.path);
  }
}

}  // namespace kestrolin::webview
