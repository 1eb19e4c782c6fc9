#pragma once
// Which window may call which service command ("plugin:<service>|<command>"), and the global
// scopes of the file-system ("fs") and URL-opening ("opener") services. Built once; constant.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kestrolin::config {

// Where the calling page must come from: Local is a page served from the program's own files.
enum class GrantContext { Local };

struct GrantEntry {
  std::vector<std::string> windows;   // window-label patterns ("*" wildcard, whole label)
  std::vector<std::string> webviews;  // web-view-label patterns
  GrantContext context = GrantContext::Local;
  std::optional<std::uint64_t> scopeId;  // a key of commandScopes
};

// Entries are "path" values for "fs" ("$HOME/*") and "url" values for "opener" ("https://*").
struct ServiceScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

using CommandGrants = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

struct PermissionGrants {
  CommandGrants allowedCommands;                        // 109 keys, one entry per granted window
  CommandGrants deniedCommands;                         // empty
  std::map<std::uint64_t, ServiceScope> commandScopes;  // empty
  std::map<std::string, ServiceScope, std::less<>> globalScopes;  // "fs", "opener"
};

// The window labels that hold grants.
inline constexpr std::string_view kWindowLabels[] = {"main", "about", "settings"};

PermissionGrants build_permission_grants();

// The access check for one command call; window, web view and origin come from the web view
// that made the call, never from the page. A name not beginning with "plugin:" is one of the
// program's own commands: it passes with no entries and the table is not consulted. Otherwise
// the matching allow entries, or "Command <name> not allowed by ACL" when a deny entry matches
// or no allow entry does.
Result<std::vector<const GrantEntry*>> resolveAccess(const PermissionGrants& grants,
                                                     std::string_view name,
                                                     std::string_view windowLabel,
                                                     std::string_view webviewLabel,
                                                     bool originIsLocal);

}  // namespace kestrolin::config
