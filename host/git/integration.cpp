// Set-up, status and removal of the git integration: the launcher file and the global settings.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/file_kind.h"
#include "common/utf8.h"
#include "git/git_bridge.h"
#include "git/git_run.h"
#include "git/launcher.h"

namespace kestrolin::git {
namespace {

constexpr std::string_view kTool = "kestrolin";

struct Setting {
  std::string key;
  std::string value;
};

std::array<Setting, 7> global_settings(const std::string& launcher) {
  return {{
      {"diff.tool", std::string(kTool)},
      {"difftool.kestrolin.cmd", sh_double_quoted(launcher) + " \"$LOCAL\" \"$REMOTE\""},
      {"difftool.prompt", "false"},
      {"merge.tool", std::string(kTool)},
      {"mergetool.kestrolin.cmd",
       sh_double_quoted(launcher) + " \"$LOCAL\" \"$REMOTE\" \"$BASE\" \"$MERGED\""},
      {"mergetool.kestrolin.trustExitCode", "true"},
      {"mergetool.keepBackup", "false"},
  }};
}

bool entry_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Refuses what the launcher path leads to when that is neither a regular file nor a folder (a
// folder keeps the OS's own text): a named pipe or a device would hold up a read or a write.
Result<void> no_special_file(const std::string& path, const struct stat* st = nullptr) {
  struct stat own {};
  if (!st) {
    if (::stat(path.c_str(), &own) != 0) return {};
    st = &own;
  }
  if (S_ISREG(st->st_mode) || S_ISDIR(st->st_mode)) return {};
  return fail("the launcher path " + path + " is not a regular file: it is " +
              file_kind(st->st_mode));
}

// Writes the whole text, replacing what was there, and marks the file runnable.
Result<void> write_launcher(const std::string& path, const std::string& text) {
  if (auto plain = no_special_file(path); !plain) return plain;
  // O_NONBLOCK: a named pipe put there meanwhile does not hold the open up.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0755);
  if (fd < 0) return fail(io_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    if (auto plain = no_special_file(path, &st); !plain) {
      ::close(fd);
      return plain;
    }
  }
  int error = ::fchmod(fd, 0755) == 0 ? 0 : errno;
  size_t done = 0;
  while (error == 0 && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      error = errno;
    else
      done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return fail(io_error_text(error));
  return {};
}

// Reads the whole file as bytes; none when it cannot be opened or read (a folder, say).
std::optional<std::string> read_file(const std::string& path) {
  if (!no_special_file(path)) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !no_special_file(path, &st)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (n < 0) return std::nullopt;
  return data;
}

// True when the global setting's value, trimmed, is exactly `expected`; a failed run is no match.
bool global_value_is(const std::string& key, std::string_view expected) {
  auto run = run_git({"config", "--global", "--get", key});
  if (!run) return false;
  return trim_unicode_whitespace(decode_utf8_lossy(run.value().out)) == expected;
}

void unset_global(const std::string& key) { (void)run_git({"config", "--global", "--unset", key}); }

}  // namespace

std::string io_error_text(int errnum) {
  return std::system_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

Result<void> run_git_setup() {
  auto path = launcher_script_path();
  if (!path) return fail(path.error());
  const std::string& launcher = path.value();

  const size_t slash = launcher.rfind('/');
  if (slash == std::string::npos) return fail("invalid path");
  std::error_code ec;
  std::filesystem::create_directories(launcher.substr(0, slash), ec);
  if (ec) return fail(io_error_text(ec.value()));

  if (auto written = write_launcher(launcher, launcher_script_text()); !written) return written;

  for (const auto& [key, value] : global_settings(launcher)) {
    auto run = run_git({"config", "--global", key, value});
    if (!run) return fail(run.error());
    if (run.value().status != 0) {
      return fail("git config failed: " + decode_utf8_lossy(run.value().err));
    }
  }
  return {};
}

GitStatus check_git_status() {
  auto path = launcher_script_path();
  if (!path || !entry_exists(path.value())) return {false, false};
  std::string content = read_file(path.value()).value_or("");
  if (!is_valid_utf8(content)) content.clear();
  const std::string expected = launcher_script_text();
  return {true, trim_unicode_whitespace(content) != trim_unicode_whitespace(expected)};
}

Result<void> remove_git_integration() {
  auto path = launcher_script_path();
  if (!path) return fail(path.error());
  if (auto plain = no_special_file(path.value()); !plain) return plain;
  if (entry_exists(path.value()) && ::unlink(path.value().c_str()) != 0) {
    return fail(io_error_text(errno));
  }
  if (global_value_is("diff.tool", kTool)) unset_global("diff.tool");
  if (global_value_is("merge.tool", kTool)) unset_global("merge.tool");
  unset_global("difftool.kestrolin.cmd");
  unset_global("mergetool.kestrolin.cmd");
  unset_global("mergetool.kestrolin.trustExitCode");
  if (global_value_is("difftool.prompt", "false")) unset_global("difftool.prompt");
  return {};
}

}  // namespace kestrolin::git
