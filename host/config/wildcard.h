#pragma once
// Whole-text wildcard match shared by the label, path and address tests.

#include <string_view>

namespace kestrolin::config {

// "*" matches any run of characters (the empty one included); every other character matches
// itself, byte for byte.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace kestrolin::config
