#pragma once
// The application context: the fixed configuration the program is built with. Start-up builds
// it once, on a thread of its own, and hands it to the shell; nothing changes it afterwards.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/asset_table.h"
#include "config/permissions.h"

namespace kestrolin::config {

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;
};

// One configured window. Settings not listed keep the shell's defaults: placed by the system,
// resizable, decorated, shown and focused at creation, no maximum size.
struct WindowEntry {
  std::string label;  // "main"
  std::string url;    // "index.html": a page file, served as "/index.html"
  std::string title;  // "Kestrolin"
  double width = 0;   // logical pixels
  double height = 0;
  double minWidth = 0;
  double minHeight = 0;
  Rgba backgroundColor;         // fills the window and its web view until the page paints
  bool create = true;           // created when the application starts
  bool dragDropEnabled = true;  // the shell's own handling of dropped files stays on
};

struct BuildSettings {
  std::string devUrl;        // the page's development server; unused at run time
  std::string frontendDist;  // the page's build output folder, relative to host/
};

struct ApplicationConfig {
  std::string productName;           // "Kestrolin"
  std::string version;               // "1.0.0"
  std::string identifier;            // "com.pemberfox.kestrolin"; names the window-state folder
  std::vector<WindowEntry> windows;  // exactly one: "main"
  std::vector<std::string> icons;    // the five packaging icon paths
  std::optional<std::string> contentSecurityPolicy;  // none
  BuildSettings build;
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release part, empty when none
  std::string build;  // build metadata, empty when none
};

// "MAJOR.MINOR.PATCH[-pre][+build]" with numbers without leading zeros; none when malformed.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;  // "Kestrolin"
  SemVer version;    // 1.0.0
  std::string authors;
  std::string description;
  std::string packageName;  // "kestrolin"
};

// 32x32 straight-alpha RGBA, rows from the top; constant data of the program (not a copy).
struct WindowIcon {
  std::span<const std::uint8_t> rgba;  // 4096 bytes
  std::uint32_t width = 32;
  std::uint32_t height = 32;
};

struct AppContext {
  ApplicationConfig config;
  Assets assets;  // the page files, behind getFile / hashesForPage
  WindowIcon defaultWindowIcon;
  PackageInfo package;
  PermissionGrants grants;  // checked with resolveAccess before every "plugin:" command
};

// Builds the context around the page-file table (see embedded_asset_table()). Reads nothing
// else, has no other effect; throws std::logic_error only if a built-in constant is malformed.
AppContext create_app_context(AssetTable assets);

}  // namespace kestrolin::config
