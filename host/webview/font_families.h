#pragma once
// Which of the page's named font families this machine lacks. The engine looks every family of a
// font stack up again for each size and weight it lays text out in: a family fontconfig does not
// have costs a configuration pass and a match each time (about 1.5 ms here), so the page drops
// the ones named here from its stacks before its first layout. The font drawn stays the same.

#include <string>
#include <string_view>
#include <vector>

typedef struct _FcConfig FcConfig;

namespace kestrolin::webview {

// Those of `families` that no font of `config` (nullptr: the current configuration) answers to,
// by its own name or through an alias the engine takes ("-apple-system" and "system-ui" are
// looked up by name like any other). The classic CSS generic families are never among them.
std::vector<std::string> missing_font_families(const std::vector<std::string>& families,
                                               FcConfig* config = nullptr);

// The families a page file lists (a JSON array of strings); none when it is not one.
std::vector<std::string> font_families_of(std::string_view json);

// The page file that lists the families its stacks name.
inline constexpr std::string_view kFontFamiliesFile = "/font-families.json";

// A document-start script that gives the page `missing` as the frozen array
// `window.__KESTROLIN_MISSING_FONTS__`; empty when none is missing.
std::string missing_fonts_script(const std::vector<std::string>& missing);

}  // namespace kestrolin::webview
