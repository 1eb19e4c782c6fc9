#pragma once
// The URL-opening service's address test against its "url" entries ("https://*").

#include <optional>
#include <string_view>

#include "common/result.h"
#include "config/permissions.h"

namespace kestrolin::config {

// Passes when the address matches an allow entry and no deny entry: "*" matches any rest,
// "/" included, and letter case counts. An address holding a control character (U+0000–U+001F,
// U+007F) or a blank never passes. Otherwise "Not allowed to open url " and the address,
// followed by " with " and the program when the call named one.
Result<void> check_url(const ServiceScope& scope, std::string_view url,
                       std::optional<std::string_view> with = std::nullopt);

}  // namespace kestrolin::config
