#include "git/launcher.h"

#include <cstdlib>

#include "common/app_data_dir.h"
#include "common/utf8.h"
#include "git/child_process.h"
#include "git/git_bridge.h"

namespace kestrolin::git {
namespace {

constexpr std::string_view kHead =
    "#!/bin/sh\n"
    "# kestrolin-git \xE2\x80\x94 Kestrolin CLI launcher (Windows via Git for Windows sh.exe)\n"
    "KESTROLIN_BIN=\"";

constexpr std::string_view kTail =
    "\"\n"
    "\n"
    "abs() {\n"
    "    case \"$1\" in\n"
    "        /*|[A-Za-z]:/*) printf '%s\\n' \"$1\" ;;\n"
    "        *) printf '%s\\n' \"$(pwd)/$1\" ;;\n"
    "    esac\n"
    "}\n"
    "\n"
    "if [ \"$#\" -eq 2 ]; then\n"
    "    \"$KESTROLIN_BIN\" --local \"$(abs \"$1\")\" --remote \"$(abs \"$2\")\"\n"
    "    exit 0\n"
    "elif [ \"$#\" -eq 4 ]; then\n"
    "    \"$KESTROLIN_BIN\" --local \"$(abs \"$1\")\" --remote \"$(abs \"$2\")\" \\\n"
    "        --base \"$(abs \"$3\")\" --merged \"$(abs \"$4\")\" &\n"
    "    wait $!\n"
    "    if grep -q \"^<<<<<<< \" \"$(abs \"$4\")\" 2>/dev/null; then\n"
    "        exit 1\n"
    "    fi\n"
    "    exit 0\n"
    "\n"
    "else\n"
    "    echo \"Usage: kestrolin-git LOCAL REMOTE [BASE MERGED]\" >&2\n"
    "    exit 1\n"
    "fi\n";

}  // namespace

std::string sh_double_quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Within double quotes sh reads a backslash only before these, or before the closing quote.
    const bool special_next =
        i + 1 == text.size() ||
        std::string_view("\\\"$`\n").find(text[i + 1]) != std::string_view::npos;
    if (c == '"' || c == '$' || c == '`' || (c == '\\' && special_next)) out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::optional<std::string> running_program_path() {
  const auto exe = running_program_file();
  if (exe.empty()) return std::nullopt;
  return decode_utf8_lossy(exe.string());
}

std::string launcher_script_text_for(std::string_view program_path) {
  const std::string quoted = sh_double_quoted(program_path);
  std::string text;
  text.reserve(kHead.size() + quoted.size() + kTail.size());
  // kHead ends with the opening quote and kTail begins with the closing one.
  text.append(kHead).append(std::string_view(quoted).substr(1, quoted.size() - 2)).append(kTail);
  return text;
}

std::string launcher_script_text() {
  return launcher_script_text_for(running_program_path().value_or("kestrolin"));
}

// The folder for a user's own programs, which Debian's and Ubuntu's login shells put on PATH once
// it exists: so the bare name in the settings panel's git commands finds the launcher.
Result<std::string> launcher_script_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return fail("environment variable not found");
  const std::string_view value = home;
  if (!is_valid_utf8(value)) {
    return fail("environment variable was not valid unicode: " + quote_for_error(value));
  }
  return std::string(value) + "/.local/bin/kestrolin-git";
}

}  // namespace kestrolin::git
