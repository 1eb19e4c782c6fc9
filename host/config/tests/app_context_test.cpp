/*
 * Builds the application context from the fixture asset table and checks the values it carries:
 * product settings, the single window entry, package details parsed from the version text, the
 * grant count and the asset lookup. A second test builds two contexts to show that the default
 * window icon is shared data. A table-driven test pins down which version strings parse_semver
 * accepts and how it splits them into parts.
 */
#include "config/app_context.h"

#include <gtest/gtest.h>

#include "test_support.h"

// Global-scope declaration; the table it returns feeds every create_app_context call here.
kestrolin::config::AssetTable fixture_asset_table();

namespace kestrolin::config {
namespace {

TEST(AppContext, ConfigurationValues) {
  AppContext context = create_app_context(fixture_asset_table());
  const ApplicationConfig& config = context.config;
  EXPECT_EQ(config.productName, "Kestrolin");
  EXPECT_EQ(config.version, "1.0.0");
  EXPECT_EQ(config.identifier, "com.pemberfox.kestrolin");
  EXPECT_FALSE(config.contentSecurityPolicy.has_value());
  EXPECT_EQ(config.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                    "icons/128x128@2x.png", "icons/icon.icns",
                                                    "icons/icon.ico"}));

  ASSERT_EQ(config.windows.size(), 1u);  // no "about" or "settings" window
  const WindowEntry& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Kestrolin");
  EXPECT_EQ(main.width, 1200);
  EXPECT_EQ(main.height, 800);
  EXPECT_EQ(main.minWidth, 800);
  EXPECT_EQ(main.minHeight, 500);
  EXPECT_EQ(main.backgroundColor.red, 22);
  EXPECT_EQ(main.backgroundColor.green, 22);
  EXPECT_EQ(main.backgroundColor.blue, 22);
  EXPECT_EQ(main.backgroundColor.alpha, 255);
  EXPECT_TRUE(main.create);
  EXPECT_TRUE(main.dragDropEnabled);

  const PackageInfo& package = context.package;
  EXPECT_EQ(package.name, "Kestrolin");
  // The package version holds the parsed numbers of the "1.0.0" text; the empty pre and build
  // fields match the "1.0.0" row of the SemVer table below.
  EXPECT_EQ(package.version.major, 1u);
  EXPECT_EQ(package.version.minor, 0u);
  EXPECT_EQ(package.version.patch, 0u);
  EXPECT_EQ(package.version.pre, "");
  EXPECT_EQ(package.version.build, "");
  EXPECT_EQ(package.authors, "you");
  EXPECT_EQ(package.description, "Kestrolin \xe2\x80\x94 a friendly diff and merge tool");
  EXPECT_EQ(package.packageName, "kestrolin");

  // 112 is the same count the permission tests derive from their own hand-written grant table, so
  // the two must change together.
  EXPECT_EQ(context.grants.allowedCommands.size(), 112u);
  // Asset keys begin with a slash; "index.html" alone is not found.
  EXPECT_TRUE(context.assets.getFile("/index.html").has_value());
}

TEST(AppContext, DefaultWindowIconIsTheLinkedArtwork) {
  AppContext first = create_app_context(fixture_asset_table());
  AppContext second = create_app_context(fixture_asset_table());
  const WindowIcon& icon = first.defaultWindowIcon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels at four bytes each gives 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // The icon file holds the raw pixel bytes, so the whole buffer must equal it byte for byte.
  EXPECT_EQ(std::string(icon.rgba.begin(), icon.rgba.end()),
            testing::read_bytes(KESTROLIN_WINDOW_ICON_FILE));
  EXPECT_EQ(icon.rgba.data(), second.defaultWindowIcon.rgba.data());  // constant, not copied
}

TEST(SemVer, Parses) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t major, minor, patch;
    const char* pre;
    const char* build;
  };
  // Accepted forms have exactly three numeric parts with no leading zeros or empty parts and no
  // "v" prefix. A pre-release follows "-" and ends at "+", must not be empty and has no empty
  // dot-separated part. A build follows "+", must not be empty and may itself hold "-". Rows with
  // ok false carry zeros and empty strings only as filler.
  const Case cases[] = {
      {"1.0.0", true, 1, 0, 0, "", ""},
      {"10.20.30", true, 10, 20, 30, "", ""},
      {"1.2.3-beta.1+build.5", true, 1, 2, 3, "beta.1", "build.5"},
      {"1.2.3+meta-data", true, 1, 2, 3, "", "meta-data"},
      {"1.0", false, 0, 0, 0, "", ""},
      {"1.0.0.0", false, 0, 0, 0, "", ""},
      {"01.0.0", false, 0, 0, 0, "", ""},
      {"1..0", false, 0, 0, 0, "", ""},
      {"1.0.0-", false, 0, 0, 0, "", ""},
      {"1.0.0+", false, 0, 0, 0, "", ""},
      {"1.0.0-a..b", false, 0, 0, 0, "", ""},
      {"1.0.x", false, 0, 0, 0, "", ""},
      {"", false, 0, 0, 0, "", ""},
      {"v1.0.0", false, 0, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    auto version = parse_semver(c.text);
    // ASSERT stops the test at the first row whose acceptance differs, and the streamed text names
    // that row.
    ASSERT_EQ(version.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(version->major, c.major);
    EXPECT_EQ(version->minor, c.minor);
    EXPECT_EQ(version->patch, c.patch);
    EXPECT_EQ(version->pre, c.pre);
    EXPECT_EQ(version->build, c.build);
  }
}

}  // namespace
}  // namespace kestrolin::config
