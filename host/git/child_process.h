#pragma once
// Runs one child process to its end: standard input the null device, standard output and error
// each through a pipe of its own, both read together until they end, then the exit status.
// A child starts in a process group of its own, with every signal at its default and none
// blocked, and with no descriptor of the program's beyond those three.

#include <chrono>
#include <cstddef>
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
  // The child wrote more than the most it was run with: it was ended (its process group
  // killed), and `out` and `err` are empty.
  bool too_large = false;
};

// The most a child may write to its standard output and error together: no limit.
inline constexpr size_t kNoOutputLimit = SIZE_MAX;

// Finds `name` in the folder of the running program file, then in each folder of PATH in order.
// Fails with "program not found".
Result<std::string> find_program(std::string_view name);

// Entries "NAME=value" that a child gets in place of the same names in the current environment;
// an entry "NAME" without "=" removes that variable.
using EnvOverrides = std::vector<std::string>;

// Starts `program` (a path) with `args` (argv[1..]) in the current folder and environment (with
// `env` put in) and waits for it. Once it has written more than `max_output` bytes, it is ended
// and its output dropped (too_large). Fails with the OS error text.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const EnvOverrides& env = {}, size_t max_output = kNoOutputLimit);

// Asks every child still running to end (SIGTERM to its process group, so what it started goes
// too), waits up to `grace` for them and what they started, then ends every child's process
// group (SIGKILL), whether its child still runs or not: what a child started and left running
// goes with it. For the program's end: the threads that wait for the children reap them, or the
// system does once the program is gone. No child is started after that ("the program is
// ending"). Safe in a signal handler.
void end_children(std::chrono::milliseconds grace);

// The request alone, without waiting or ending anything.
void end_children_now();

// The running program file's full path as it was when the program started, or empty when the
// system gave none. Read once, before main.
std::filesystem::path running_program_file();

// A child started like run_process's, but with its standard output and error going into memory
// files: it never waits for a reader, and what it wrote is collected once it has ended. A child
// that is never collected is ended (SIGKILL to its process group) and reaped with the object.
// Each memory file takes at most a few MiB more than `max_output`: a write beyond fails, so that
// a child that goes on writing holds no more memory than that.
class BackgroundProcess {
 public:
  // Fails with the OS error text.
  static Result<BackgroundProcess> start(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const EnvOverrides& env = {},
                                         size_t max_output = kNoOutputLimit);
  BackgroundProcess(BackgroundProcess&& other) noexcept;
  BackgroundProcess& operator=(BackgroundProcess&&) = delete;
  ~BackgroundProcess();

  // Waits for the child's end and gives what it wrote and its exit status; once only. Its
  // standard output from byte `out_from` on: what was taken before with read_output is not read
  // again.
  Result<ProcessOutput> collect(size_t out_from = 0);

  // While it runs: whether it has ended (its status is kept for collect), how much it has written
  // to its standard output and error together and to its output alone, and bytes of its output,
  // which are given back to the system once read: appended to `to`, in place (a new piece of
  // memory costs its first touch, a copy costs that again); how many came.
  bool ended() const;
  Result<size_t> output_written() const;
  Result<size_t> written_together() const;
  Result<size_t> read_output(size_t from, size_t size, std::string* to);
  // Past its most: the child is ended, with its process group.
  bool over_the_most() const;

 private:
  BackgroundProcess() = default;
  int pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  size_t max_output_ = kNoOutputLimit;
};

}  // namespace kestrolin::git
