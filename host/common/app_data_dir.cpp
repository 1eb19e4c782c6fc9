/*
 * Finds the roaming application-data folder in the environment and checks that it is valid UTF-8.
 * roaming_app_data_dir tries APPDATA, then an absolute XDG_DATA_HOME, then HOME with
 * "/.local/share" appended. When the chosen value is not valid UTF-8, the error text carries it
 * through quote_for_error, which shows control characters and invalid bytes as escapes.
 */
#include "common/app_data_dir.h"

#include <cstdio>
#include <cstdlib>

#include "common/utf8.h"

namespace kestrolin {
namespace {

// An unset variable and one set to the empty string count the same, so an empty XDG_DATA_HOME or
// HOME falls through to the next choice.
const char* non_empty_env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' ? v : nullptr;
}

}  // namespace

std::string quote_for_error(std::string_view value) {
  std::string out = "\"";
  size_t i = 0;
  while (i < value.size()) {
    const auto c = static_cast<unsigned char>(value[i]);
    char buf[16];
    switch (c) {
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\0':
        out += "\\0";
        ++i;
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A well-formed multi-byte character is kept; a byte that starts no valid sequence is shown
    // by its value, since it is no character at all.
    size_t n = 1;
    // Takes the lead byte plus up to three following continuation bytes, then shrinks the
    // candidate until it decodes. For "\xC3\xA4", n=2 is valid and both bytes are copied; a lone
    // 0xFF ends at n=1 and is printed as "\xff".
    while (n < 4 && i + n < value.size() &&
           (static_cast<unsigned char>(value[i + n]) & 0xC0) == 0x80) {
      ++n;
    }
    for (; n > 1; --n) {
      if (is_valid_utf8(value.substr(i, n))) break;
    }
    if (n > 1) {
      out.append(value.substr(i, n));
      i += n;
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      ++i;
    }
  }
  out += '"';
  return out;
}

Result<std::string> roaming_app_data_dir() {
  std::string value;
  if (const char* appdata = std::getenv("APPDATA")) {
    value = appdata;  // an empty APPDATA is taken as it is
  } else if (const char* xdg = non_empty_env("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    value = xdg;
  } else if (const char* home = non_empty_env("HOME")) {
    value = std::string(home) + "/.local/share";
  } else {
    return fail("environment variable not found");
  }
  if (!is_valid_utf8(value)) {
    return fail("environment variable was not valid unicode: " + quote_for_error(value));
  }
  return value;
}

}  // namespace kestrolin
