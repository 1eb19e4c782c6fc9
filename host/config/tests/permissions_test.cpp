/*
 * Checks the command grants from build_permission_grants against a table written out by hand.
 * expected_grants expands each row into "plugin:service|command" keys, each mapped to the window
 * labels allowed to call it. The tests run resolveAccess for each key from each window: a granted
 * call yields the single matching grant entry, and any other is refused with the fixed ACL
 * message. Further tests cover refused names, commands without the plugin prefix, deny entries and
 * label patterns, and the global scopes for files and the opener.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace kestrolin::config {
namespace {

// One row grants every listed command of one service to the same set of windows.
struct ExpectedRow {
  std::set<std::string> windows;
  std::string service;
  std::string commands;  // separated by blanks
};

const std::set<std::string> kAll = {"main", "about", "settings"};

// The grant table as the program must hold it, written out independently of the code.
const ExpectedRow kExpected[] = {
    {kAll, "app",
     "bundle_type identifier name register_listener remove_listener version shell_version"},
    {kAll, "event", "emit emit_to listen unlisten"},
    {kAll, "image", "from_bytes from_path new rgba size"},
    {kAll, "menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove "
     "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
    {kAll, "path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {kAll, "resources", "close"},
    {kAll, "tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
    {kAll, "webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
    {{"main"}, "webview", "create_webview_window"},
    {kAll, "window",
     "available_monitors current_monitor cursor_position get_all_windows inner_position "
     "inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled "
     "is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized "
     "is_resizable is_visible monitor_from_point outer_position outer_size primary_monitor "
     "scale_factor theme title"},
    {{"main"}, "window", "close create set_focus show"},
    {{"main"}, "dialog", "message open save"},
    {{"main"},
     "fs",
     "exists mkdir read_dir read_file read_text_file read_text_file_lines "
     "read_text_file_lines_next write_text_file announce_write withdraw_write write_piece"},
    {{"main", "about"}, "opener", "open_url reveal_item_in_dir"},
    {{"main"}, "window-state", "filename restore_state save_window_state"},
};

// Keys follow "plugin:" + service + "|" + command, so the menu row gives keys such as
// "plugin:menu|append"; a command repeated in a later row of the same service would take that
// row's windows.
std::map<std::string, std::set<std::string>> expected_grants() {
  std::map<std::string, std::set<std::string>> keys;
  for (const auto& row : kExpected) {
    std::istringstream words(row.commands);
    std::string command;
    while (words >> command) keys["plugin:" + row.service + "|" + command] = row.windows;
  }
  return keys;
}

// A refusal repeats the full command name as it was asked.
std::string refusal(const std::string& name) { return "Command " + name + " not allowed by ACL"; }

class PermissionsTest : public ::testing::Test {
 protected:
  // Built fresh for each test, so grants changed in one test never reach another.
  PermissionGrants grants = build_permission_grants();
};

TEST_F(PermissionsTest, EveryGrantedKeyPassesExactlyForItsWindows) {
  auto expected = expected_grants();
  // Summed from the rows: 88 keys for all three windows, 2 for the opener row, and 22 for main
  // only (1 + 4 + 3 + 11 + 3).
  ASSERT_EQ(expected.size(), 112u);
  EXPECT_EQ(grants.allowedCommands.size(), expected.size());

  std::map<std::size_t, int> keys_per_window_count;
  for (const auto& [key, windows] : expected) {
    ++keys_per_window_count[windows.size()];
    ASSERT_TRUE(grants.allowedCommands.contains(key)) << key;
    // One grant entry per allowed window, so a key granted to all three windows holds three
    // entries.
    EXPECT_EQ(grants.allowedCommands.at(key).size(), windows.size()) << key;
    for (std::string_view window : kWindowLabels) {
      // The webview label is passed equal to the window label, and local is true.
      auto access = resolveAccess(grants, key, window, window, true);
      if (windows.contains(std::string(window))) {
        ASSERT_TRUE(access.ok()) << key << " from " << window;
        ASSERT_EQ(access.value().size(), 1u);
        const GrantEntry& entry = *access.value()[0];
        // The entry found lists only the calling window, with no webviews, local context and no
        // scope id.
        EXPECT_EQ(entry.windows, std::vector<std::string>{std::string(window)});
        EXPECT_TRUE(entry.webviews.empty());
        EXPECT_EQ(entry.context, GrantContext::Local);
        EXPECT_FALSE(entry.scopeId.has_value());
      } else {
        ASSERT_FALSE(access.ok()) << key << " from " << window;
        EXPECT_EQ(access.error(), refusal(key));
      }
    }
  }
  EXPECT_EQ(keys_per_window_count[3], 88);
  EXPECT_EQ(keys_per_window_count[2], 2);
  EXPECT_EQ(keys_per_window_count[1], 22);
}

TEST_F(PermissionsTest, RefusesWhatNoGrantNames) {
  struct Case {
    std::string name;
    std::string window;
    bool local;
  };
  // Names and labels match exactly: unlisted commands, unknown services, other letter case, a
  // trailing blank and unknown or empty labels are all refused, as are file commands from "about"
  // or "settings".
  const Case cases[] = {
      {"plugin:window|start_dragging", "main", true},
      {"plugin:window|start_dragging", "about", true},
      {"plugin:window|start_dragging", "settings", true},
      {"plugin:window|set_size", "main", true},
      {"plugin:fs|remove", "main", true},
      {"plugin:fs|no_such_command", "main", true},
      {"plugin:nothing|version", "main", true},
      {"plugin:", "main", true},
      {"plugin:FS|read_text_file", "main", true},
      {"plugin:fs|read_text_file ", "main", true},
      {"plugin:fs|read_text_file", "about", true},
      {"plugin:fs|read_text_file", "settings", true},
      {"plugin:fs|write_text_file", "about", true},
      {"plugin:fs|announce_write", "about", true},
      {"plugin:fs|write_piece", "settings", true},
      {"plugin:event|listen", "other", true},
      {"plugin:event|listen", "Main", true},
      {"plugin:event|listen", "", true},
      {"plugin:event|listen", "main", false},  // not one of the program's own pages
  };
  for (const auto& c : cases) {
    // With local false, even a key granted to main is refused.
    auto access = resolveAccess(grants, c.name, c.window, "main", c.local);
    ASSERT_FALSE(access.ok()) << c.name << " from " << c.window;
    EXPECT_EQ(access.error(), refusal(c.name));
  }
}

TEST_F(PermissionsTest, ProgramCommandsPassWithoutLookup) {
  for (const char* name : {"get_launch_args", "run_git_diff", "run_git_setup", "check_git_status",
                           "remove_git_integration", "no_such_command"}) {
    // Names without the "plugin:" prefix pass with an empty entry list, even from "about" with
    // local false and even for an unknown name.
    auto access = resolveAccess(grants, name, "about", "about", false);
    ASSERT_TRUE(access.ok()) << name;
    EXPECT_TRUE(access.value().empty());
  }
}

TEST_F(PermissionsTest, DenyEntriesWinAndPatternsMatchWholeLabels) {
  // A deny entry for "about" blocks emit there, while main's allow entry still passes.
  grants.deniedCommands["plugin:event|emit"].push_back(GrantEntry{{"about"}, {}, {}, {}});
  EXPECT_FALSE(resolveAccess(grants, "plugin:event|emit", "about", "about", true).ok());
  EXPECT_TRUE(resolveAccess(grants, "plugin:event|emit", "main", "main", true).ok());

  // Window "set*" matches "set" and "settings" but not "asettings"; the webview list matches
  // "drag-view" exactly. Either match alone admits the call.
  grants.allowedCommands["plugin:window|start_dragging"].push_back(
      GrantEntry{{"set*"}, {"drag-view"}, {}, {}});
  for (auto [window, webview, allowed] : {std::tuple{"settings", "x", true},
                                          {"set", "x", true},
                                          {"x", "drag-view", true},
                                          {"asettings", "x", false},
                                          {"main", "drag-view2", false}}) {
    EXPECT_EQ(resolveAccess(grants, "plugin:window|start_dragging", window, webview, true).ok(),
              allowed)
        << window << " / " << webview;
  }
}

TEST_F(PermissionsTest, GlobalScopes) {
  ASSERT_EQ(grants.globalScopes.size(), 2u);
  const auto& fs = grants.globalScopes.at("fs");
  EXPECT_EQ(fs.allow, (std::vector<std::string>{"$HOME", "$HOME/*", "$DOCUMENT", "$DOCUMENT/*",
                                                "$TEMP", "$TEMP/*"}));
  EXPECT_TRUE(fs.deny.empty());
  const auto& opener = grants.globalScopes.at("opener");
  // The opener scope allows links only by these scheme patterns.
  EXPECT_EQ(opener.allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(opener.deny.empty());
  EXPECT_TRUE(grants.deniedCommands.empty());
  EXPECT_TRUE(grants.commandScopes.empty());
}

}  // namespace
}  // namespace kestrolin::config
