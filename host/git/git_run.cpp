#include "git/git_run.h"

namespace kestrolin::git {

Result<ProcessOutput> run_git(const std::vector<std::string>& args, const EnvOverrides& env) {
  auto program = find_program("git");
  if (!program) return fail(program.error());
  return run_process(program.value(), args, env);
}

}  // namespace kestrolin::git
