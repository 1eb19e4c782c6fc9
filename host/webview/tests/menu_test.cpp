/*
 * Checks parse_accelerator against a table of accelerator texts. Each text must give either the
 * expected modifiers and key, or no accelerator at all.
 */
#include "webview/menu.h"

#include <gtest/gtest.h>

namespace kestrolin::webview {
namespace {

TEST(MenuTest, Accelerators) {
  struct Case {
    const char* text;
    std::optional<Accelerator> expected;
  };
  // Modifier names match in any case, a one-letter key comes back lower-case, and "Plus" stands
  // for "+". No key, a bare "+" as key, a space, an unknown modifier, two letters, or F0 and F25
  // give nothing.
  const Case cases[] = {
      {"CmdOrCtrl+,", Accelerator{true, false, false, false, ","}},
      {"cmdorctrl+,", Accelerator{true, false, false, false, ","}},
      {"Ctrl+Shift+S", Accelerator{true, true, false, false, "s"}},
      {"Alt+F4", Accelerator{false, false, true, false, "F4"}},
      {"Super+Enter", Accelerator{false, false, false, true, "Enter"}},
      {"Control+Plus", Accelerator{true, false, false, false, "+"}},
      {"Q", Accelerator{false, false, false, false, "q"}},
      {"", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"+,", std::nullopt},
      {"Hyper+A", std::nullopt},
      {"Ctrl+AB", std::nullopt},
      {"Ctrl+F25", std::nullopt},
      {"Ctrl+F0", std::nullopt},
      // Numbers beyond any function key, some beyond an int, are not read either.
      {"Ctrl+F240", std::nullopt},
      {"F2147483648", std::nullopt},
      {"Ctrl+F99999999999999999999", std::nullopt},
      {"Ctrl++", std::nullopt},
      {"Ctrl+ ", std::nullopt},
  };
  for (const Case& c : cases) {
    // Streaming the text names the failing case in the report.
    EXPECT_EQ(parse_accelerator(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace kestrolin::webview
