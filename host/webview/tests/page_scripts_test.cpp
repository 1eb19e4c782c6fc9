/*
 * Checks that the runtime script gets the window and web view labels as JSON strings, with the
 * quote in "we\"b" escaped. It also gets the 256 MiB body limit (268435456) and its message, all
 * as arguments of the script's final call.
 */
#include "webview/page_scripts.h"

#include <gtest/gtest.h>

namespace kestrolin::webview {
namespace {

TEST(PageScriptsTest, RuntimeCarriesTheLabelsAsJsonStringsAndTheBodyLimit) {
  std::string script = page_scripts::runtime("main", "we\"b");
  EXPECT_NE(script.find("})(\"main\", \"we\\\"b\", 268435456, \": the call's body is larger "
                        "than 256 MiB, the most a call may carry\");"),
            std::string::npos)
      << script;
  // None of these placeholder names may be left in the script.
  for (const char* name : {"KESTROLIN_WINDOW_LABEL", "KESTROLIN_WEBVIEW_LABEL",
                           "KESTROLIN_MAX_BODY", "KESTROLIN_BODY_TOO_LARGE"}) {
    EXPECT_EQ(script.find(name), std::string::npos) << name;
  }
  EXPECT_NE(script.find("window.__KESTROLIN__"), std::string::npos);
}

}  // namespace
}  // namespace kestrolin::webview
