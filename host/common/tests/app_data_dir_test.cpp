/*
 * Checks the order in which the variables are looked up, and the error texts, by setting or
 * unsetting APPDATA, XDG_DATA_HOME and HOME before each call. This works because
 * roaming_app_data_dir reads the environment again on every call. The tests change the process
 * environment and do not restore it.
 */
#include "common/app_data_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrolin {
namespace {

struct Env {
  const char* appdata;
  const char* xdg;
  const char* home;
};

void apply(const Env& e) {
  // A null value unsets the variable, which differs from the empty string that the empty-APPDATA
  // case relies on.
  const auto set = [](const char* k, const char* v) { v ? setenv(k, v, 1) : unsetenv(k); };
  set("APPDATA", e.appdata);
  set("XDG_DATA_HOME", e.xdg);
  set("HOME", e.home);
}

TEST(AppDataDir, ChoosesAppdataThenXdgThenHome) {
  struct Case {
    Env env;
    std::string expected;
  } cases[] = {
      {{"C:\\Roaming", "/xdg", "/home/u"}, "C:\\Roaming"},
      {{"", "/xdg", "/home/u"}, ""},
      {{nullptr, "/xdg", "/home/u"}, "/xdg"},
      {{nullptr, "", "/home/u"}, "/home/u/.local/share"},
      {{nullptr, "relative", "/home/u"}, "/home/u/.local/share"},
      {{nullptr, nullptr, "/home/u"}, "/home/u/.local/share"},
  };
  for (const auto& c : cases) {
    apply(c.env);
    auto dir = roaming_app_data_dir();
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(dir.value(), c.expected);
  }
}

TEST(AppDataDir, ErrorsWhenNoneOrNotUnicode) {
  apply({nullptr, nullptr, nullptr});
  auto none = roaming_app_data_dir();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "environment variable not found");

  apply({"C:\\A\"b\tc\xff\x01\xC3\xA4", nullptr, "/home/u"});
  auto bad = roaming_app_data_dir();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(),
            "environment variable was not valid unicode: \"C:\\\\A\\\"b\\tc\\xff\\u{1}\xC3\xA4\"");
}

}  // namespace
}  // namespace kestrolin
