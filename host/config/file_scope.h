#pragma once
// The file-system service's path test: the configured scope ("$HOME", "$HOME/*", ...) plus the
// admissions made while the program runs (dialog choices, dropped files, the --merged file).

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "config/permissions.h"

namespace kestrolin::config {

// The folders the scope variables stand for; an empty one makes its entries match nothing.
struct ScopeFolders {
  std::string home;       // $HOME
  std::string documents;  // $DOCUMENT
  std::string temp;       // $TEMP
};

// HOME; XDG_DOCUMENTS_DIR, else the XDG_DOCUMENTS_DIR line of user-dirs.dirs (in
// $XDG_CONFIG_HOME, else $HOME/.config), else $HOME/Documents; TMPDIR, else /tmp.
// Relative values count as unset.
ScopeFolders scope_folders_from_environment();

// The path the system would reach: absolute (a relative path is taken against the current
// folder), every symbolic link followed, "." and ".." folded on the real folders. Components
// that do not exist (yet), or lie in a folder that may not be searched, are kept as written and
// folded lexically. None for an empty path, one holding a NUL byte, one that goes on after a
// file ("file.txt/", "file.txt/x"), and a loop of links.
std::optional<std::string> resolve_path(std::string_view path);

// Absolute, lexically normalised form: a relative path is taken against the current folder;
// empty, "." components and repeated "/" are dropped, ".." removes the component before it
// (never above "/"). No trailing "/" except for "/" itself. Symbolic links are not resolved.
std::string normalize_path(std::string_view path);

class FileScope {
 public:
  // The scope's "$HOME", "$DOCUMENT" and "$TEMP" prefixes are resolved here, once, as
  // resolve_path does. In the rest of an entry "*" matches any run of characters within one
  // component (a leading dot included) and a final "**" anything below. Letter case is told
  // apart everywhere.
  FileScope(const ServiceScope& scope, const ScopeFolders& folders);

  // The resolved path to operate on, or "forbidden path: " and the path as given. The resolved
  // path is what is matched, so a link is judged by the file it leads to. Denied entries win
  // over allowed ones. Thread-safe.
  Result<std::string> check(std::string_view path) const;

  // Run-time admissions of resolved paths (a chosen link admits the file it points to); they
  // only grow. Thread-safe; relative paths are taken against the current folder.
  void admit_file(std::string_view path);    // exactly this path
  void admit_folder(std::string_view path);  // the folder and everything below it

  // One resolved entry, compared component by component, byte for byte.
  struct Pattern {
    std::vector<std::string> parts;
    std::vector<bool> wildcard;  // the part holds "*" wildcards
    bool below = false;          // anything below the parts matches too
  };

 private:
  std::vector<Pattern> allow_;
  std::vector<Pattern> deny_;
  mutable std::mutex mutex_;
  std::vector<Pattern> admitted_;  // guarded by mutex_
};

}  // namespace kestrolin::config
