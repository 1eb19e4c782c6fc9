/*
 * Decides whether an address is one of the program's own pages, and hands other addresses to the
 * system's default handler only when the grants hold an "opener" scope whose URL check admits
 * them.
 */
#include "webview/navigation.h"

#include "config/url_scope.h"
#include "webview/app.h"
#include "webview/services/opener_service.h"

namespace kestrolin::webview {

bool is_page_uri(std::string_view uri) {
  constexpr std::string_view kOrigin = "kestrolin://localhost";
  if (!uri.starts_with(kOrigin)) return false;
  std::string_view rest = uri.substr(kOrigin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

void open_outside(App& app, std::string_view uri) {
  const auto& scopes = app.context().grants.globalScopes;
  auto scope = scopes.find("opener");
  if (scope == scopes.end() || !config::check_url(scope->second, uri)) return;
  launch_default_handler(std::string(uri), nullptr);
}

}  // namespace kestrolin::webview
