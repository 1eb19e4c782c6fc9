#pragma once
// The git bridge: the page's commands that run git, and the git integration (the launcher
// script and the global git settings that make git start the program as its diff/merge tool).
// Every function runs on the calling thread and returns only after git has ended.

#include <cstddef>
#include <functional>
#include <string>

#include "common/result.h"

namespace kestrolin::git {

struct GitStatus {
  bool installed = false;
  bool outdated = false;
};

// The most of git's output (standard output and error together) that a comparison takes, as
// much as a file read takes: git is ended once it has written more.
inline constexpr size_t kMaxDiffBytes = size_t{256} << 20;

// Sets that most for the comparisons started from now on (tests use a small one). Whole
// mebibytes, so that the refusal's text names it exactly.
void limit_diff_output(size_t mebibytes);

// What run_git_diff hands on: git's text with each byte that is not UTF-8 replaced by U+FFFD, as
// the view shows it, or git's own bytes, for a patch that applies to the files.
enum class DiffOutput { text, bytes };

// git's unified diff of two files; exit statuses 0 and 1 both succeed. Takes the output of the
// same comparison when one was started ahead of the call (diff_prefetch.h). Fails when git
// writes more than that most.
Result<std::string> run_git_diff(std::string left_path, std::string right_path,
                                 bool ignore_whitespace, DiffOutput output = DiffOutput::text);

// The most of one piece of a comparison handed on while git writes it.
inline constexpr size_t kDiffPieceBytes = size_t{2} << 20;
// How much of a comparison is handed on before git has ended; the rest waits for its end, so a
// comparison refused for its size has not given its taker more than this.
inline constexpr size_t kDiffAheadBytes = size_t{128} << 20;
// A comparison whose text git ends within this many bytes is handed on whole once git has ended;
// only a longer one goes on in pieces while git writes it.
inline constexpr size_t kDiffWholeBytes = size_t{8} << 20;

// Takes a piece of git's text (moving it out), or holds it back for now (it comes again), or says
// that nobody takes pieces any more, which ends git. `whole` says that the piece is all of the
// text: git has ended within `whole_bytes` of it.
enum class PieceTaken { taken, later, gone };
using DiffPieceFn = std::function<PieceTaken(std::string& piece, bool whole)>;

// run_git_diff's text handed to `piece` in pieces while git writes it. Each piece is well-formed
// UTF-8, made as run_git_diff makes its text, of whole lines, unless a line is longer than
// `piece_bytes`: then it is cut between characters. The pieces together are run_git_diff's text;
// a text of at most `whole_bytes` comes as one piece, marked whole, once git has ended, and no
// piece comes before git has written more than that.
// Fails as run_git_diff does, also after pieces were given (they are then no answer); the limit
// holds also while the taker holds pieces back.
Result<void> stream_git_diff(std::string left_path, std::string right_path,
                             bool ignore_whitespace, const DiffPieceFn& piece,
                             size_t piece_bytes = kDiffPieceBytes,
                             size_t whole_bytes = kDiffWholeBytes);

// $HOME/.local/bin/kestrolin-git; fails as the application-data folder does when HOME is unset
// or not UTF-8.
Result<std::string> launcher_script_path();

// The launcher script for the running program's own path ("kestrolin" when there is none).
std::string launcher_script_text();

// Writes the launcher and the seven global git settings; stops at the first failure.
Result<void> run_git_setup();

// Looks at the launcher file only; never fails. Something other than a regular file or a folder
// at the launcher path (a named pipe, a device) counts as an outdated launcher; set-up and
// removal refuse it with an error that names the path.
GitStatus check_git_status();

// Deletes the launcher and unsets the program's global git settings.
Result<void> remove_git_integration();

// The platform's description of an OS error, with nothing added.
std::string io_error_text(int errnum);

}  // namespace kestrolin::git
