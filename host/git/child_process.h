#pragma once
// Runs one child process to its end: standard input the null device, standard output and error
// each through a pipe of its own, both read together until they end, then the exit status.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kestrolin::git {

struct ProcessOutput {
  std::string out;
  std::string err;
  int32_t status = 0;
};

// Finds `name` in the folder of the running program file, then in each folder of PATH in order.
// Fails with "program not found".
Result<std::string> find_program(std::string_view name);

// Starts `program` (a path) with `args` (argv[1..]) in the current folder and environment and
// waits for it. Fails with the OS error text.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args);

// The running program file's full path, or empty when the system gives none.
std::filesystem::path running_program_file();

}  // namespace kestrolin::git
