/*
 * Tests how font families are judged missing and how family lists are parsed and turned into a
 * page script. A private fontconfig configuration, layered on the machine's own, adds aliases
 * whose binding decides whether the engine would really use the aliased font, and
 * missing_font_families is checked against each of them. The script test extracts the embedded
 * family list and checks that it is one printable-ASCII JSON literal that parses back unchanged.
 */
#include "webview/font_families.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace kestrolin::webview {
namespace {

// The machine's own configuration with a few aliases of made-up families on top.
FcConfig* config_with_aliases(const std::string& installed) {
  // Kx Strong appends the installed family with a strong binding and Kx Weak with a weak one. One
  // prefer alias points at the installed family and the other at a family that does not exist.
  std::string text = R"(<?xml version="1.0"?>
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <match target="pattern"><test name="family"><string>Kx Strong</string></test>
    <edit name="family" mode="append" binding="strong"><string>)" +
                     installed + R"(</string></edit></match>
  <match target="pattern"><test name="family"><string>Kx Weak</string></test>
    <edit name="family" mode="append" binding="weak"><string>)" +
                     installed + R"(</string></edit></match>
  <alias><family>Kx Preferring</family><prefer><family>)" +
                     installed + R"(</family></prefer></alias>
  <alias><family>Kx Preferring Absent</family><prefer><family>Kx None</family></prefer></alias>
</fontconfig>)";
  // The caller owns the returned configuration and destroys it once done.
  FcConfig* config = FcConfigCreate();
  EXPECT_TRUE(FcConfigParseAndLoadFromMemory(config,
                                             reinterpret_cast<const FcChar8*>(text.c_str()), FcTrue));
  // Building the fonts loads the font list the included system configuration names, so matching
  // against this configuration can find installed families.
  FcConfigBuildFonts(config);
  return config;
}

std::string family_drawn_for(const char* generic) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(generic));
  // Substitution with the current configuration (null) has to run before FcFontMatch so that
  // aliases and default values are applied; the matched family is the one that would actually be
  // drawn.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcChar8* family = nullptr;
  std::string name;
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch)
    name = reinterpret_cast<const char*>(family);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return name;
}

TEST(FontFamiliesTest, MissingAreThoseTheEngineWouldPassOver) {
  // The family drawn for sans-serif is known to be installed, which gives the aliases a real
  // target.
  std::string installed = family_drawn_for("sans-serif");
  ASSERT_FALSE(installed.empty()) << "no font is installed";
  FcConfig* config = config_with_aliases(installed);
  struct Case {
    std::string family;
    bool missing;
  } cases[] = {
      {installed, false},
      {"Kx No Such Family", true},
      {"-apple-system", true},  // looked up by name, like any other
      {"sans-serif", false},
      {"monospace", false},
      {"Kx Strong", false},  // the engine takes a strongly bound alias's font
      {"Kx Weak", true},
      {"Kx Preferring", false},
      {"Kx Preferring Absent", true},
      {"", false},
  };
  for (const Case& c : cases) {
    auto missing = missing_font_families({c.family}, config);
    EXPECT_EQ(!missing.empty(), c.missing) << c.family;
  }
  FcConfigDestroy(config);
}

TEST(FontFamiliesTest, ListAndScript) {
  // Elements that are not strings, such as 3, are dropped, and input that is not a JSON array
  // yields an empty list.
  EXPECT_EQ(font_families_of(R"(["A B", 3, "C"])"), (std::vector<std::string>{"A B", "C"}));
  for (const char* bad : {"", "{\"a\": 1}", "[\"A\"", "\"A\""})
    EXPECT_TRUE(font_families_of(bad).empty()) << bad;

  EXPECT_EQ(missing_fonts_script({}), "");
  // The second name holds quotes, a backslash and non-ASCII bytes, any of which could end or break
  // the embedded literal if not escaped.
  std::vector<std::string> names{"Segoe UI", "x'); alert(1); ('\"\\\xe2\x80\xa8"};
  std::string script = missing_fonts_script(names);
  // 7 is the length of "freeze(", so the literal starts just after the parenthesis and runs to the
  // last ")})".
  auto open = script.find("freeze(") + 7;
  auto close = script.rfind(")})");
  ASSERT_LT(open, close);
  std::string literal = script.substr(open, close - open);
  // One JSON literal, in plain ASCII: no line break or separator ends it early.
  for (char ch : literal) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << int(ch);
  EXPECT_EQ(nlohmann::json::parse(literal).get<std::vector<std::string>>(), names);
}

}  // namespace
}  // namespace kestrolin::webview
