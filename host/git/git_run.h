#pragma once
// The one way the bridge runs git: looked up by its bare name, arguments passed whole.

#include <string>
#include <vector>

#include "git/child_process.h"

namespace kestrolin::git {

// Fails with "program not found" or the OS error text; callers word the failure themselves.
// Output beyond `max_output` ends git (see run_process).
Result<ProcessOutput> run_git(const std::vector<std::string>& args, const EnvOverrides& env = {},
                              size_t max_output = kNoOutputLimit);

}  // namespace kestrolin::git
