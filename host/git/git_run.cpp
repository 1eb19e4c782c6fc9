/*
 * Looks git up by its bare name, then runs it through run_process with the given arguments,
 * environment overrides and output limit.
 */
#include "git/git_run.h"

namespace kestrolin::git {

Result<ProcessOutput> run_git(const std::vector<std::string>& args, const EnvOverrides& env,
                              size_t max_output) {
  auto program = find_program("git");
  // When the lookup fails, no process is started.
  if (!program) return fail(program.error());
  return run_process(program.value(), args, env, max_output);
}

}  // namespace kestrolin::git
