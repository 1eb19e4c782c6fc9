// Start-up's context thread: a failure of any kind there ends the process with 101 and a report.

#include "shell/run_app.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kestrolin::shell {
namespace {

// These two builders cover a standard exception and a thrown int, each of which must end the
// process.
config::AppContext throws_standard(config::AssetTable) { throw std::runtime_error("no context"); }
config::AppContext throws_other(config::AssetTable) { throw 42; }

TEST(ContextThreadDeathTest, AnyFailureEndsTheProcessWith101) {
  // The threadsafe style re-runs the test binary for each death, since create_context_on_thread
  // starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    ContextBuilder build;
    const char* message;
  } cases[] = {{throws_standard, "no context"},
               {throws_other, "a failure that is not a standard exception"}};
  for (const Case& c : cases) {
    // The expected stderr is a regex; [^\n]* matches where the thread failed.
    EXPECT_EXIT(create_context_on_thread(config::embedded_asset_table(), c.build),
                ::testing::ExitedWithCode(101),
                std::string("kestrolin: thread 'gen-app-context' failed at [^\n]*: ") + c.message +
                    "\nkestrolin: failed to create the generated application context\n")
        << c.message;
  }
}

}  // namespace
}  // namespace kestrolin::shell
