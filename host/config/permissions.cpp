/*
 * Expands the constant kGrantRows into the command table and answers one access check per call.
 * build_permission_grants turns each row's commands into "plugin:<service>|<command>" keys with
 * one GrantEntry per window bit, and also sets the "fs" and "opener" global scopes. resolveAccess
 * looks the called name up in the denied table first and then in the allowed table. It returns
 * pointers into the PermissionGrants it was given, so that object must outlive the result.
 */
#include "config/permissions.h"

#include <initializer_list>

#include "config/wildcard.h"

namespace kestrolin::config {

namespace {

// Bit i stands for kWindowLabels[i], so the values 1, 2 and 4 must keep the label order "main",
// "about", "settings". For example, kMain | kAbout is 3, which grants to "main" and "about".
enum Windows : unsigned { kMain = 1, kAbout = 2, kSettings = 4, kAll = kMain | kAbout | kSettings };

// A service may appear in several rows. Its entries land under the same keys, so a command listed
// twice would get a second entry for the same window.
struct GrantRow {
  std::string_view service;
  unsigned windows;
  std::initializer_list<std::string_view> commands;
};

// The resolved grants: the default sets of the core services for every window, and what the
// pages of "main" and "about" call beyond them.
const GrantRow kGrantRows[] = {
    {"app",
     kAll,
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
      "shell_version"}},
    {"event", kAll, {"emit", "emit_to", "listen", "unlisten"}},
    {"image", kAll, {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     kAll,
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     kAll,
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", kAll, {"close"}},
    {"tray",
     kAll,
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"webview",
     kAll,
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"webview", kMain, {"create_webview_window"}},
    {"window",
     kAll,
     {"available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "theme",
      "title"}},
    {"window", kMain, {"close", "create", "set_focus", "show"}},
    {"dialog", kMain, {"message", "open", "save"}},
    {"fs",
     kMain,
     {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "write_text_file", "announce_write", "withdraw_write",
      "write_piece"}},
    {"opener", kMain | kAbout, {"open_url", "reveal_item_in_dir"}},
    {"window-state", kMain, {"filename", "restore_state", "save_window_state"}},
};

constexpr std::string_view kPluginPrefix = "plugin:";

// Any one matching pattern is enough; an empty pattern list matches nothing.
bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& pattern : patterns) {
    if (wildcard_match(pattern, label)) return true;
  }
  return false;
}

// A window match or a web-view match is enough. The entries built here have empty webviews, so
// only the window label decides. With the Local context, a call from a non-local origin never
// matches.
bool entry_matches(const GrantEntry& entry, std::string_view window, std::string_view webview,
                   bool originIsLocal) {
  if (!any_matches(entry.windows, window) && !any_matches(entry.webviews, webview)) return false;
  switch (entry.context) {
    case GrantContext::Local:
      return originIsLocal;
  }
  return false;
}

// The transparent comparator lets find take the string_view without building a string. The
// returned pointers refer into grants.
std::vector<const GrantEntry*> matching(const CommandGrants& grants, std::string_view key,
                                        std::string_view window, std::string_view webview,
                                        bool originIsLocal) {
  std::vector<const GrantEntry*> found;
  auto it = grants.find(key);
  if (it == grants.end()) return found;
  for (const auto& entry : it->second) {
    if (entry_matches(entry, window, webview, originIsLocal)) found.push_back(&entry);
  }
  return found;
}

}  // namespace

PermissionGrants build_permission_grants() {
  PermissionGrants grants;
  for (const auto& row : kGrantRows) {
    for (auto command : row.commands) {
      std::string key =
          std::string(kPluginPrefix) + std::string(row.service) + "|" + std::string(command);
      // operator[] creates the key on first use, so later rows append to the same vector.
      auto& entries = grants.allowedCommands[key];
      // Only the three label bits are looked at; any higher bit in a row's mask is ignored.
      for (std::size_t i = 0; i < std::size(kWindowLabels); ++i) {
        if (row.windows & (1u << i)) {
          // For example, the row {"opener", kMain | kAbout} and the command "open_url" produce key
          // "plugin:opener|open_url" with entries {"main"} and {"about"}.
          entries.push_back(GrantEntry{{std::string(kWindowLabels[i])}, {}, {}, {}});
        }
      }
    }
  }
  // Under FileScope's rules "*" stays inside one component. Each folder is therefore admitted
  // together with its direct children, not the files further below.
  grants.globalScopes["fs"] =
      ServiceScope{{"$HOME", "$HOME/*", "$DOCUMENT", "$DOCUMENT/*", "$TEMP", "$TEMP/*"}, {}};
  grants.globalScopes["opener"] = ServiceScope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  return grants;
}

Result<std::vector<const GrantEntry*>> resolveAccess(const PermissionGrants& grants,
                                                     std::string_view name,
                                                     std::string_view windowLabel,
                                                     std::string_view webviewLabel,
                                                     bool originIsLocal) {
  // The program's own commands pass with no entries and skip both tables.
  if (!name.starts_with(kPluginPrefix)) return std::vector<const GrantEntry*>{};
  // A matching deny entry refuses the call even when allow entries also match. An empty allow
  // result falls through to the same failure.
  if (matching(grants.deniedCommands, name, windowLabel, webviewLabel, originIsLocal).empty()) {
    auto allowed = matching(grants.allowedCommands, name, windowLabel, webviewLabel, originIsLocal);
    if (!allowed.empty()) return allowed;
  }
  return fail("Command " + std::string(name) + " not allowed by ACL");
}

}  // namespace kestrolin::config
