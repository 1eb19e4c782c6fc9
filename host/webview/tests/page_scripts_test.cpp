#include "webview/page_scripts.h"

#include <gtest/gtest.h>

namespace kestrolin::webview {
namespace {

TEST(PageScriptsTest, RuntimeCarriesTheLabelsAsJsonStrings) {
  std::string script = page_scripts::runtime("main", "we\"b");
  EXPECT_NE(script.find("})(\"main\", \"we\\\"b\");"), std::string::npos) << script;
  EXPECT_EQ(script.find("KESTROLIN_WINDOW_LABEL"), std::string::npos);
  EXPECT_EQ(script.find("KESTROLIN_WEBVIEW_LABEL"), std::string::npos);
  EXPECT_NE(script.find("window.__KESTROLIN__"), std::string::npos);
}

}  // namespace
}  // namespace kestrolin::webview
