#pragma once
// Pieces of the launcher that tests use directly.

#include <optional>
#include <string>
#include <string_view>

namespace kestrolin::git {

// The launcher script with `program_path` written into it, read back by sh as given.
std::string launcher_script_text_for(std::string_view program_path);

// `text` between double quotes, as sh reads it back unchanged: a backslash before each '"', '$'
// and '`', and before each backslash that sh would otherwise take as an escape.
std::string sh_double_quoted(std::string_view text);

// The running program's full path as UTF-8, "\" kept, or none.
std::optional<std::string> running_program_path();

}  // namespace kestrolin::git
