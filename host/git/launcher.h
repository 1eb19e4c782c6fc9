#pragma once
// Pieces of the launcher that tests use directly.

#include <optional>
#include <string>
#include <string_view>

namespace kestrolin::git {

// The launcher script with `program_path` written into it as given.
std::string launcher_script_text_for(std::string_view program_path);

// The running program's full path as UTF-8 ("\" turned into "/"), or none.
std::optional<std::string> running_program_path();

}  // namespace kestrolin::git
