/*
 * Decides which filesystem paths file commands may use. The folders for $HOME, $DOCUMENT and $TEMP
 * come from the environment, and configured allow and deny entries become patterns of components
 * with optional "*" wildcards and a final "**". check resolves symbolic links in the requested
 * path, refuses anything a deny pattern matches, and accepts what an allow pattern or a run-time
 * admission matches. allow_ and deny_ are fixed at construction; admitted_ grows later and is
 * guarded by mutex_.
 */
#include "config/file_scope.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <utility>

#include "config/wildcard.h"

namespace kestrolin::config {

namespace {

// Starts with 256 bytes and doubles while getcwd reports ERANGE. Any other error gives the empty
// string, which callers treat as failure.
std::string current_folder() {
  std::string buffer(256, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  // getcwd ends the path with a NUL; cutting there drops the unused rest of the buffer.
  buffer.resize(buffer.find('\0'));
  return buffer;
}

// Components of an absolute, normalised path ("/" gives none).
std::vector<std::string> components(std::string_view normalised) {
  // Skips the leading slash, so "/a/b" gives {"a", "b"}.
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (start < normalised.size()) {
    std::size_t end = normalised.find('/', start);
    if (end == std::string_view::npos) end = normalised.size();
    parts.emplace_back(normalised.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

const char* env(const char* name) {
  const char* value = std::getenv(name);
  // Only absolute values count; a relative value is treated like an unset one.
  return value && value[0] == '/' ? value : nullptr;
}

std::string trim_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The XDG_DOCUMENTS_DIR line of user-dirs.dirs: "$HOME/…" or an absolute path in quotes,
// with backslash escapes.
std::string documents_from_user_dirs(const std::string& file, const std::string& home) {
  std::ifstream in(file);
  std::string line;
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR";
  while (std::getline(in, line)) {
    std::string_view rest = line;
    auto skip_blanks = [&rest] {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    };
    skip_blanks();
    if (!rest.starts_with(kKey)) continue;
    rest.remove_prefix(kKey.size());
    skip_blanks();
    if (!rest.starts_with('=')) continue;
    rest.remove_prefix(1);
    skip_blanks();
    if (!rest.starts_with('"')) continue;
    rest.remove_prefix(1);
    std::string value;
    bool relative = false;
    // "$HOME" counts only as a whole component, so a line starting "$HOMEX" is skipped, as is a
    // $HOME line when home is unknown.
    if (rest.starts_with("$HOME") && (rest.size() == 5 || rest[5] == '/' || rest[5] == '"')) {
      if (home.empty()) continue;
      rest.remove_prefix(5);
      relative = true;
    } else if (!rest.starts_with('/')) {
      continue;
    }
    bool closed = false;
    while (!rest.empty()) {
      char c = rest.front();
      rest.remove_prefix(1);
      if (c == '"') {
        closed = true;
        break;
      }
      // A backslash makes the next character literal, so \" keeps a quote inside the value instead
      // of closing it. A lone backslash at the end of the line is kept.
      if (c == '\\' && !rest.empty()) {
        c = rest.front();
        rest.remove_prefix(1);
      }
      value += c;
    }
    // A line with no closing quote is ignored, and the search goes on with the later lines.
    if (!closed) continue;
    // With home "/home/u", the value "$HOME/Docs/" gives "/home/u/Docs".
    return trim_trailing_slashes(relative ? home + value : value);
  }
  return {};
}

}  // namespace

ScopeFolders scope_folders_from_environment() {
  ScopeFolders folders;
  if (const char* home = env("HOME")) folders.home = normalize_path(home);
  // An absolute XDG_DOCUMENTS_DIR in the environment comes first. Next is user-dirs.dirs under
  // XDG_CONFIG_HOME, or else under $HOME/.config. Last comes $HOME/Documents.
  if (const char* documents = env("XDG_DOCUMENTS_DIR")) {
    folders.documents = normalize_path(documents);
  } else {
    std::string config_home;
    if (const char* xdg = env("XDG_CONFIG_HOME")) {
      config_home = xdg;
    } else if (!folders.home.empty()) {
      config_home = folders.home + "/.config";
    }
    if (!config_home.empty()) {
      folders.documents = documents_from_user_dirs(config_home + "/user-dirs.dirs", folders.home);
    }
    if (!folders.documents.empty()) {
      folders.documents = normalize_path(folders.documents);
    } else if (!folders.home.empty()) {
      folders.documents = folders.home + "/Documents";
    }
  }
  const char* temp = env("TMPDIR");
  // TMPDIR counts only when it is absolute; otherwise "/tmp" is used.
  folders.temp = normalize_path(temp ? temp : "/tmp");
  return folders;
}

// Works on the text alone. A relative path is joined to the current folder, empty and "." parts
// are dropped, and ".." removes the part before it, staying at "/" when there is none. Links are
// not followed, so "/a/link/.." gives "/a" wherever the link points. If the current folder cannot
// be read, the result is empty.
std::string normalize_path(std::string_view path) {
  std::string joined;
  if (!path.starts_with('/')) {
    joined = current_folder();
    if (joined.empty()) return {};
    joined += '/';
  }
  joined += path;

  std::vector<std::string_view> kept;
  std::string_view rest = joined;
  while (!rest.empty()) {
    std::size_t end = rest.find('/');
    std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  if (kept.empty()) return "/";
  std::string out;
  for (auto part : kept) {
    out += '/';
    out += part;
  }
  return out;
}

// Follows symbolic links one component at a time. Once a component does not exist or gives EACCES,
// the remaining components are kept as written, while ".." still removes them. Gives none for
// empty input, an embedded NUL, a component after a non-folder, more than 40 links, or any other
// lstat or readlink error.
std::optional<std::string> resolve_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string pending(path);
  if (!path.starts_with('/')) {
    std::string cwd = current_folder();
    if (cwd.empty()) return std::nullopt;
    pending = cwd + "/" + pending;
  }
  // Components still to walk, the first at the back.
  std::vector<std::string> rest;
  // Splits at every '/' and keeps empty parts, so a leading slash gives an empty part that the
  // walk skips. Pushing in reverse puts the first component at the back, where pop_back takes it
  // next, and a link's target is walked before whatever remained.
  auto push_front = [&rest](std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('/', start);
      if (end == std::string_view::npos) end = text.size();
      parts.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
    rest.insert(rest.end(), parts.rbegin(), parts.rend());
  };
  push_front(pending);

  std::vector<std::string> resolved;             // the real path walked so far
  bool is_folder = true;                         // what `resolved` names is a folder
  std::size_t missing_from = std::string::npos;  // resolved[missing_from] and on do not exist
  int links = 0;
  auto joined = [&resolved](std::string_view last) {
    std::string out;
    for (const auto& part : resolved) out.append("/").append(part);
    return out.append("/").append(last);
  };
  while (!rest.empty()) {
    std::string part = std::move(rest.back());
    rest.pop_back();
    const bool missing = missing_from != std::string::npos;
    if (part.empty() || part == ".") {
      // "x/", "x/." and "x//y" need x to be a folder.
      if (!missing && !is_folder) return std::nullopt;
      continue;
    }
    if (part == "..") {
      if (!missing && !is_folder) return std::nullopt;
      if (!resolved.empty()) resolved.pop_back();
      // Climbing back above the first missing component makes the walk real again. For "/a/m/../b"
      // with /a present and m missing, missing_from becomes 1, ".." brings resolved back to size
      // 1, and b is then looked up in /a.
      if (missing && resolved.size() <= missing_from) missing_from = std::string::npos;
      is_folder = true;
      continue;
    }
    if (missing) {
      resolved.push_back(std::move(part));
      continue;
    }
    // Nothing can exist below a file, as in "/etc/passwd/x".
    if (!is_folder) return std::nullopt;
    const std::string candidate = joined(part);
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0) {
      // Nothing there (yet), or a folder we may not look into: the rest stays as written, and
      // the file command itself meets the same error.
      if (errno != ENOENT && errno != EACCES) return std::nullopt;
      missing_from = resolved.size();
      resolved.push_back(std::move(part));
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > 40) return std::nullopt;
      // A link's st_size is its target length. When it is 0, 256 bytes are tried, and the buffer
      // doubles while readlink fills it completely, because a full buffer may mean the target was
      // cut short.
      std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256), '\0');
      for (;;) {
        const ssize_t n = ::readlink(candidate.c_str(), target.data(), target.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < target.size()) {
          target.resize(static_cast<std::size_t>(n));
          break;
        }
        target.resize(target.size() * 2);
      }
      if (target.empty()) return std::nullopt;
      // An absolute target restarts the walk at "/". A relative one continues from the link's
      // folder, because the link's own name was never pushed onto resolved.
      if (target.front() == '/') resolved.clear();
      push_front(target);
      is_folder = true;  // the link's folder, or "/"
      continue;
    }
    resolved.push_back(std::move(part));
    is_folder = S_ISDIR(st.st_mode);
  }
  if (resolved.empty()) return "/";
  std::string out;
  for (const auto& part : resolved) out.append("/").append(part);
  return out;
}

namespace {

using Pattern = FileScope::Pattern;

// An exact path, or a folder with everything below it.
Pattern literal_pattern(const std::string& normalised, bool below) {
  Pattern pattern;
  pattern.parts = components(normalised);
  pattern.wildcard.assign(pattern.parts.size(), false);
  pattern.below = below;
  return pattern;
}

// A configured entry: an optional folder variable (taken literally), then components that may
// hold "*" and a final "**". None when the variable is unknown or unresolved.
std::optional<Pattern> scope_pattern(std::string_view entry, const ScopeFolders& folders) {
  const std::pair<std::string_view, const std::string*> variables[] = {
      {"$HOME", &folders.home}, {"$DOCUMENT", &folders.documents}, {"$TEMP", &folders.temp}};
  // An entry without a variable must be absolute and starts from "/".
  std::string base = "/";
  std::string_view rest = entry;
  if (entry.starts_with('$')) {
    bool known = false;
    for (const auto& [name, value] : variables) {
      // A variable matches only as a whole component, so "$HOMEX" is unknown and gives none.
      if (entry.starts_with(name) && (entry.size() == name.size() || entry[name.size()] == '/')) {
        if (value->empty()) return std::nullopt;
        base = *value;
        rest = entry.substr(name.size());
        known = true;
        break;
      }
    }
    if (!known) return std::nullopt;
  } else if (!entry.starts_with('/')) {
    return std::nullopt;
  }

  // The variable's folder is resolved through links so that patterns compare against the same real
  // paths that check produces. When resolution fails, the textual normalisation is used instead.
  Pattern pattern = literal_pattern(resolve_path(base).value_or(normalize_path(base)), false);
  std::string_view tail = rest;
  while (!tail.empty()) {
    std::size_t end = tail.find('/');
    std::string_view part = tail.substr(0, end);
    tail = end == std::string_view::npos ? std::string_view() : tail.substr(end + 1);
    if (part.empty() || part == ".") continue;
    // A ".." in the entry removes the part before it, even one that came from the variable's
    // folder.
    if (part == "..") {
      if (!pattern.parts.empty()) {
        pattern.parts.pop_back();
        pattern.wildcard.pop_back();
      }
      continue;
    }
    // Only a final "**" means "this folder and everything below it". Elsewhere "**" is an ordinary
    // component flagged as a wildcard.
    if (part == "**" && tail.empty()) {
      pattern.below = true;
      break;
    }
    pattern.parts.emplace_back(part);
    pattern.wildcard.push_back(part.find('*') != std::string_view::npos);
  }
  return pattern;
}

bool matches(const Pattern& pattern, const std::vector<std::string>& parts) {
  if (pattern.below ? parts.size() < pattern.parts.size() : parts.size() != pattern.parts.size()) {
    return false;
  }
  for (std::size_t i = 0; i < pattern.parts.size(); ++i) {
    bool same = pattern.wildcard[i] ? wildcard_match(pattern.parts[i], parts[i])
                                    : pattern.parts[i] == parts[i];
    if (!same) return false;
  }
  return true;
}

bool matches_any(const std::vector<Pattern>& patterns, const std::vector<std::string>& parts) {
  for (const auto& pattern : patterns) {
    if (matches(pattern, parts)) return true;
  }
  return false;
}

void add_patterns(const std::vector<std::string>& entries, const ScopeFolders& folders,
                  std::vector<Pattern>& out) {
  for (const auto& entry : entries) {
    // Entries with an unknown or empty variable, or a relative path, are dropped without error.
    if (auto pattern = scope_pattern(entry, folders)) out.push_back(std::move(*pattern));
  }
}

}  // namespace

FileScope::FileScope(const ServiceScope& scope, const ScopeFolders& folders) {
  add_patterns(scope.allow, folders, allow_);
  add_patterns(scope.deny, folders, deny_);
}

Result<std::string> FileScope::check(std::string_view path) const {
  // Deny wins over both allow and admissions, and a path that cannot be resolved is forbidden. On
  // success the resolved path is returned, so the caller works on the path that was checked.
  if (auto resolved = resolve_path(path)) {
    auto parts = components(*resolved);
    if (!matches_any(deny_, parts)) {
      if (matches_any(allow_, parts)) return std::move(*resolved);
      // Only admitted_ needs the lock, because only the admit methods change it after
      // construction.
      std::lock_guard lock(mutex_);
      if (matches_any(admitted_, parts)) return std::move(*resolved);
    }
  }
  // The error text shows the path as it was given, not the resolved one.
  return fail("forbidden path: " + std::string(path));
}

void FileScope::admit_file(std::string_view path) {
  auto resolved = resolve_path(path);
  if (!resolved) return;
  std::lock_guard lock(mutex_);
  // An admission cannot override a deny pattern, because check tests deny first. A path that
  // cannot be resolved is ignored without error; admit_folder differs only in also admitting
  // everything below the folder.
  admitted_.push_back(literal_pattern(*resolved, false));
}

void FileScope::admit_folder(std::string_view path) {
  auto resolved = resolve_path(path);
  if (!resolved) return;
  std::lock_guard lock(mutex_);
  admitted_.push_back(literal_pattern(*resolved, true));
}

}  // namespace kestrolin::config
