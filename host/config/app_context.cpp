/*
 * Assembles the fixed application context from the built-in configuration, the package data, the
 * page assets, the permission grants and the window icon. The package version is parsed from the
 * built-in version string, and the icon is linked into read-only data by the assembler block
 * below. parse_semver is exported too; it does strict semantic-version parsing with parse_number
 * and valid_identifiers as helpers.
 */
#include "config/app_context.h"

#include <charconv>
#include <stdexcept>
#include <utility>

// The default window icon, linked in from window_icon.rgba; the build fails unless it holds
// exactly 32 x 32 x 4 bytes.
__asm__(
    ".pushsection .rodata.kestrolin_window_icon,\"a\",@progbits\n"
    ".globl kestrolin_window_icon\n"
    ".hidden kestrolin_window_icon\n"
    ".type kestrolin_window_icon, @object\n"
    "kestrolin_window_icon:\n"
    ".incbin \"" KESTROLIN_WINDOW_ICON
    "\"\n"
    ".if . - kestrolin_window_icon - 4096\n"
    ".error \"window_icon.rgba must hold 4096 bytes\"\n"
    ".endif\n"
    ".size kestrolin_window_icon, . - kestrolin_window_icon\n"
    ".popsection\n");

// Declares the symbol that the assembler block defines. The block's size check guarantees 4096
// bytes, which is 32 * 32 * 4.
extern "C" __attribute__((visibility("hidden"))) const std::uint8_t kestrolin_window_icon[4096];

namespace kestrolin::config {

namespace {

constexpr std::string_view kProductName = "Kestrolin";
constexpr std::string_view kVersion = "1.0.0";

ApplicationConfig build_config() {
  ApplicationConfig config;
  config.productName = kProductName;
  config.version = kVersion;
  config.identifier = "com.pemberfox.kestrolin";
  // In BuildSettings order: devUrl, then frontendDist.
  config.build = {"http://localhost:5173", "../ui/build"};
  config.windows.push_back(WindowEntry{
      .label = "main",
      .url = "index.html",
      .title = "Kestrolin",
      .width = 1200,
      .height = 800,
      .minWidth = 800,
      .minHeight = 500,
      .backgroundColor = {22, 22, 22, 255},
  });
  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                  "icons/icon.ico"};
  return config;
}

// A number without a leading zero (other than "0" itself).
std::optional<std::uint64_t> parse_number(std::string_view text) {
  // "01" is refused and "0" alone passes. from_chars also refuses a sign and any value that does
  // not fit in 64 bits.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers of letters, digits and "-", none empty.
bool valid_identifiers(std::string_view text) {
  // Fails on empty text, on any character outside [0-9A-Za-z-], and on an empty identifier from a
  // leading, trailing or doubled dot. So "rc.1" passes and "rc..1" fails.
  if (text.empty()) return false;
  std::size_t run = 0;
  for (char c : text) {
    if (c == '.') {
      if (run == 0) return false;
      run = 0;
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-') {
      ++run;
    } else {
      return false;
    }
  }
  return run > 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // Build metadata is split off first, at the first '+'. The pre-release part is then split off at
  // the first '-' of what remains, so "1.0.0-rc.1+b-7" gives pre "rc.1" and build "b-7".
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = text.substr(plus + 1);
    if (!valid_identifiers(version.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre = text.substr(dash + 1);
    if (!valid_identifiers(version.pre)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *fields[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return version;
}

AppContext create_app_context(AssetTable assets) {
  ApplicationConfig config = build_config();

  auto version = parse_semver(kVersion);
  // Reached only when kVersion itself is malformed.
  if (!version) throw std::logic_error("the built-in version is not a semantic version");
  PackageInfo package{
      .name = std::string(kProductName),
      .version = std::move(*version),
      .authors = "you",
      .description = "Kestrolin \u2014 a friendly diff and merge tool",
      .packageName = "kestrolin",
  };

  return AppContext{
      .config = std::move(config),
      .assets = Assets(std::move(assets)),
      .defaultWindowIcon = {std::span<const std::uint8_t>(kestrolin_window_icon), 32, 32},
      .package = std::move(package),
      .grants = build_permission_grants(),
  };
}

}  // namespace kestrolin::config
