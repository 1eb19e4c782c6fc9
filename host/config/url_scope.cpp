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

// A control character or a blank is no part of an address as it is written: a line feed, say,
// would let "http://*" pass a second address after it.
bool holds_control_or_blank(std::string_view url) {
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return true;
  }
  return false;
}

}  // namespace

Result<void> check_url(const ServiceScope& scope, std::string_view url,
                       std::optional<std::string_view> with) {
  if (!holds_control_or_blank(url) && !matches_any(scope.deny, url) &&
      matches_any(scope.allow, url)) {
    return {};
  }
  std::string text = "Not allowed to open url ";
  text += url;
  if (with) {
    text += " with ";
    text += *with;
  }
  return fail(std::move(text));
}

}  // namespace kestrolin::config
