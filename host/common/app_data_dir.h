#pragma once
// The roaming application-data folder: APPDATA when set, else XDG_DATA_HOME, else
// $HOME/.local/share. The window-geometry file and the web view's data live below it.

#include <string>

#include "common/result.h"

namespace kestrolin {

// The folder as text, read afresh from the environment on each call. Backslashes are kept;
// callers that want "/" separators convert them. Fails with "environment variable not found"
// when none of the variables is set, and with "environment variable was not valid unicode: "
// and the quoted value when the chosen one is not valid UTF-8.
Result<std::string> roaming_app_data_dir();

// The quoted form used in that error text: double quotes around the value, backslash escapes
// for '\\', '"', tab, CR, LF and NUL, and \u{hex} for invalid bytes and control characters.
std::string quote_for_error(std::string_view value);

}  // namespace kestrolin
