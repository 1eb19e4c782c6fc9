#include "config/url_scope.h"

#include <string>

#include "config/wildcard.h"

namespace kestrolin::config {

namespace {

bool matches_any(const std::vector<std::string>& patterns, std::string_view url) {
  for (const auto& pattern : patterns) {
    if (wildcard_match(pattern, url)) return true;
  }
  return false;
}

}  // namespace

Result<void> check_url(const ServiceScope& scope, std::string_view url,
                       std::optional<std::string_view> with) {
  if (!matches_any(scope.deny, url) && matches_any(scope.allow, url)) return {};
  std::string text = "Not allowed to open url ";
  text += url;
  if (with) {
    text += " with ";
    text += *with;
  }
  return fail(std::move(text));
}

}  // namespace kestrolin::config
